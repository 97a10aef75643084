// CallRoutine against typed routines of every parameter shape the
// deliverables register (methods, class constructors, property setters):
// each argument arrives in its place with its value, and a pointer result
// comes back. Natively the call goes through libffi, in plughost.exe through
// laid-out stack words; both run this test.
#include "tools/plughost/routine_call.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame/host_abi.h"
#include "host/sim_host.h"
#include "tools/plughost/declaration.h"

namespace plughost {
namespace {

// Each probe stores here what it received, in parameter order. The vector's own address doubles as
// the pointer result, so the caller can recognise that result without further state.
std::vector<MachineValue> received;

// The overload is picked by the probe's declared parameter type, not by the value the caller
// built, so the recorded type shows how the callee read its argument.
void Record(int32_t v) { received.push_back(MachineValue::Int(v)); }
void Record(uint32_t v) { received.push_back(MachineValue::UInt(v)); }
void Record(double v) { received.push_back(MachineValue::Real(v)); }
void Record(void* v) { received.push_back(MachineValue::Ptr(v)); }

template <class... A>
void* RB_CALL PointerProbe(A... a) {
  // Clearing first leaves one call's arguments only. The comma fold then runs from left to right,
  // so index k in received is parameter k.
  received.clear();
  (Record(a), ...);
  return &received;
}

template <class... A>
void RB_CALL VoidProbe(A... a) {
  received.clear();
  (Record(a), ...);
}

char ShapeLetter(MachineType t) {
  switch (t) {
    case MachineType::Int32:
      return 'i';
    case MachineType::UInt32:
      return 'u';
    case MachineType::Double:
      return 'd';
    case MachineType::Pointer:
      return 'p';
    case MachineType::Void:
      break;
  }
  // Void is no parameter type. The '?' occurs in no probe's shape, so such a declaration fails the
  // coverage test instead of matching by accident.
  return '?';
}

// "pdup>p": the parameters' machine types, then the result's ('v' void).
std::string Shape(const std::vector<std::string>& parameter_types, bool returns_pointer) {
  // Parameters of machine types Pointer, Int32 and Double without a pointer result give "pid>v".
  std::string s;
  for (const std::string& t : parameter_types) s += ShapeLetter(MachineTypeOf(t));
  return s + (returns_pointer ? ">p" : ">v");
}

using I = int32_t;
using U = uint32_t;
using D = double;
using P = void*;

// One probe per shape; a deliverable that registers a new shape fails the
// coverage test below until its probe is added here.
const struct {
  // This text is both the key for the coverage test and the recipe for the arguments in the
  // arrival test, so its letters must follow the probe's template arguments in order.
  const char* shape;
  // The signature is erased here; CallRoutine learns the parameters only from the argument list
  // and the result type passed with it.
  const void* routine;
} kProbes[] = {
    {"p>p", reinterpret_cast<const void*>(&PointerProbe<P>)},
    {"pp>p", reinterpret_cast<const void*>(&PointerProbe<P, P>)},
    {"ppp>p", reinterpret_cast<const void*>(&PointerProbe<P, P, P>)},
    {"pi>p", reinterpret_cast<const void*>(&PointerProbe<P, I>)},
    {"pip>p", reinterpret_cast<const void*>(&PointerProbe<P, I, P>)},
    {"pipp>p", reinterpret_cast<const void*>(&PointerProbe<P, I, P, P>)},
    {"piiipp>p", reinterpret_cast<const void*>(&PointerProbe<P, I, I, I, P, P>)},
    {"pduip>p", reinterpret_cast<const void*>(&PointerProbe<P, D, U, I, P>)},
    {"ppdpppp>p", reinterpret_cast<const void*>(&PointerProbe<P, P, D, P, P, P, P>)},
    {"pdipp>v", reinterpret_cast<const void*>(&VoidProbe<P, D, I, P, P>)},
    {"pid>v", reinterpret_cast<const void*>(&VoidProbe<P, I, D>)},
    {"pii>v", reinterpret_cast<const void*>(&VoidProbe<P, I, I>)},
    {"piu>v", reinterpret_cast<const void*>(&VoidProbe<P, I, U>)},
    {"pip>v", reinterpret_cast<const void*>(&VoidProbe<P, I, P>)},
};

// The shapes plughost calls in one deliverable, each with what has it.
void CollectShapes(const std::string& deliverable, std::set<std::pair<std::string, std::string>>* shapes) {
  simhost::Host& host = simhost::TheHost();
  host.Reset();
  std::string error;
  // A failed ASSERT returns from this function only. The test is marked failed, but its loop still
  // goes on to the next deliverable.
  ASSERT_TRUE(host.LoadPlugin(deliverable, &error)) << error;
  auto parameter_types = [](const std::string& declaration) {
    Declaration decl;
    std::string why;
    // ASSERT cannot be used in a lambda that returns a value, so a declaration that fails to parse
    // is reported and the types found in decl are still returned.
    EXPECT_TRUE(ParseDeclaration(declaration, &decl, &why)) << declaration << ": " << why;
    std::vector<std::string> types;
    for (const Parameter& p : decl.parameters) types.push_back(p.type);
    return types;
  };
  // Methods outside a class are entered with a pointer result, whatever their declaration says;
  // class methods and setters below are entered as void.
  for (const simhost::Host::Method& m : host.Methods())
    shapes->insert({Shape(parameter_types(m.declaration), true), m.declaration});
  for (const simhost::Host::Class& c : host.Classes()) {
    for (const simhost::Host::Method& m : c.methods) {
      std::vector<std::string> types{c.name};  // the instance comes first
      for (const std::string& t : parameter_types(m.declaration)) types.push_back(t);
      shapes->insert({Shape(types, false), c.name + " " + m.declaration});
    }
    // A setter takes the instance, an Integer and the value, so only the last letter depends on
    // the property. Properties without a setter add nothing.
    for (const simhost::Host::Property& p : c.properties)
      if (p.setter) shapes->insert({Shape({c.name, "Integer", p.type}, false), c.name + "." + p.name + " setter"});
  }
}

TEST(RoutineCall, EveryRegisteredShapeHasAProbe) {
  std::set<std::pair<std::string, std::string>> shapes;
  for (const char* deliverable : {"Foldwick", "Swivane", "Huemark"}) CollectShapes(deliverable, &shapes);
  // Without this, a host that registered nothing would let the loop below pass with no shape
  // checked.
  ASSERT_FALSE(shapes.empty());
  for (const auto& [shape, what] : shapes) {
    bool probed = false;
    for (const auto& probe : kProbes) probed = probed || shape == probe.shape;
    EXPECT_TRUE(probed) << what << " is called as " << shape << ", which no probe has";
  }
}

TEST(RoutineCall, EachArgumentArrivesInItsPlace) {
  // Each pointer argument gets the address at its own index. The longest shape has seven
  // parameters, so indexes 0 to 6 are used and 15 stays free for the result's starting value.
  char markers[16];
  for (const auto& probe : kProbes) {
    const std::string shape = probe.shape;
    const bool returns_pointer = shape.back() == 'p';
    std::vector<MachineValue> args;
    // The loop ends at '>', which every shape in kProbes must therefore contain.
    for (size_t k = 0; shape[k] != '>'; ++k) {
      const int32_t n = static_cast<int32_t>(k) + 1;
      // Values whose every byte differs between places and types.
      switch (shape[k]) {
        case 'i':
          args.push_back(MachineValue::Int(-1000003 * n));
          break;
        case 'u':
          // The top bit is set, so a signed reading would be negative. In "pduip>p" the unsigned
          // argument is at place 3 and gets 0x83C6E9FC.
          args.push_back(MachineValue::UInt(0x80C0E0F0u + 0x01020304u * static_cast<uint32_t>(n)));
          break;
        case 'd':
          args.push_back(MachineValue::Real(-n / 3.0));
          break;
        default:
          args.push_back(MachineValue::Ptr(&markers[k]));
      }
    }
    received.clear();
    // The starting value is neither null nor the address of received, so both outcomes checked
    // below show that CallRoutine wrote the result, including the null for a void routine.
    void* result = &markers[15];
    std::string error;
    ASSERT_TRUE(
        CallRoutine(probe.routine, args, returns_pointer ? MachineType::Pointer : MachineType::Void, &result, &error))
        << shape << ": " << error;
    EXPECT_EQ(result, returns_pointer ? static_cast<void*>(&received) : nullptr) << shape;
    // This must stop the test on a mismatch, because the loop below indexes received by the size
    // of args.
    ASSERT_EQ(received.size(), args.size()) << shape;
    for (size_t k = 0; k < args.size(); ++k) {
      EXPECT_EQ(received[k].type, args[k].type) << shape << " argument " << k;
      EXPECT_EQ(received[k].i, args[k].i) << shape << " argument " << k;
      EXPECT_EQ(received[k].u, args[k].u) << shape << " argument " << k;
      // Exact comparison suits the double: it is only passed along, never computed with.
      EXPECT_EQ(received[k].d, args[k].d) << shape << " argument " << k;
      EXPECT_EQ(received[k].p, args[k].p) << shape << " argument " << k;
    }
  }
}

}  // namespace
}  // namespace plughost
