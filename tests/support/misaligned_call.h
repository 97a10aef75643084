// The host may call a plug-in with a stack aligned to 4 bytes only. On
// 32-bit x86 this calls fn(context) with the stack pointer 4 bytes past a
// 16-byte boundary at the call, so that vector code below it must realign
// its own frame.
#pragma once

#if defined(__i386__)
inline void CallWithStackOffBy4(void (*fn)(void*), void* context) {
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $8, %%esp\n\t"
      "pushl %%ecx\n\t"
      "calll *%%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "+a"(fn), "+c"(context)
      :
      : "esi", "edx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
}
#endif
