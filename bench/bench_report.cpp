// Gathers the record lines of the bench programs (bench_util.h) into one
// table on stdout and a results file in JSON.
//   bench_report --out FILE [--markdown FILE] RECORDS...
// --markdown writes the tables of the run (docs/benchmark.md shows them).
//   bench_report --compare FILE SIDE=RECORDS...
// each RECORDS one run of one leg (./run bench-compare): each op's ratio to
// memcpy over the runs, per leg and side, in Markdown into FILE.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "bench/bench_util.h"

namespace {

using bench::KnownOp;

// The bytes each op must move, in pictures of the source's bytes N: what it
// must read (the source, the fill, a colour mask N, a 1-bit mask N / 32 or
// N / 24; the tone effects at 32 bits also the result's fourth bytes, which
// they keep) and the result it writes, streamed. The 30-degree turn writes
// its bounding box, (cos 30 + sin 30)^2 = 1.866 N. Divided by memcpy's 3N
// (read N, write N after filling each destination line) this is the op's
// physical limit as a ratio to memcpy.
double BytesToMove(const std::string& op, int bpp) {
  const size_t plus = op.find("+mask");
  const std::string base = plus == std::string::npos ? op : op.substr(0, plus);
  double n = 2;  // read the source, write the result
  if (base.rfind("Rotate30", 0) == 0) n = 1 + 1.866;
  const bool tone = base.rfind("GrayScale", 0) == 0 || base == "InvertPicture" || base == "Brightness" ||
                    base == "Contrast" || base == "ColorFilter";
  if (tone && bpp == 32) n += 1;
  if (base == "Blend") n += 1;
  if (plus != std::string::npos) n += base == "InvertPicture" ? 1.0 / bpp : 1;
  return n;
}

// A timing: where it ran, the op, its depth and the side of its square source.
struct Key {
  std::string leg, level, op;
  int bpp, size;
  bool operator<(const Key& o) const {
    return std::tie(leg, level, op, bpp, size) < std::tie(o.leg, o.level, o.op, o.bpp, o.size);
  }
  Key At(const std::string& l, const std::string& lv) const { return {l, lv, op, bpp, size}; }
  bool operator==(const Key& o) const { return !(*this < o) && !(o < *this); }
};

// One OpenCV call timed beside an op: what it is, its time, the share of
// the compared bytes in which it differs from ours (0: our bytes), its
// result's bytes as a share of ours, and memcpy timed beside it.
struct Peer {
  std::string call;
  double ms, differ, writes, memcpyMs;
};

// A page turn: frames of a growing curl at one size, per frame.
struct Turn {
  std::string leg, level;
  int frames, width, height;
  double msPerFrame, memcpyMs, hostMsPerFrame;
};

// The streaming copy timed beside memcpy of the same bytes.
struct Stream {
  double ms, memcpyMs;
};

// The machine over one program's run (./run bench writes these): its
// 1-minute load average before and after, and the cores kept busy on
// average meanwhile, the bench's own one included.
struct Load {
  std::string leg, step;
  double start, seconds, loadBefore, loadAfter, busyCores;  // start: seconds since 1970
};

struct Data {
  std::vector<Load> loads;
  std::map<Key, double> ms;                                              // kernel and export timings
  std::map<Key, double> memcpyMs;                                        // the yardstick timed beside each
  std::map<Key, double> hostMs;                                          // export: the host's share
  std::vector<Key> order;                                                // first seen, for the table
  std::map<std::tuple<std::string, int, int>, std::vector<Peer>> peers;  // (op, bpp, size), as timed
  std::vector<Turn> turns;
  std::map<std::string, Stream> streams;                          // by leg
  std::vector<std::tuple<std::string, int, int, double>> growth;  // op, bpp, size, ns a pixel
  std::map<std::string, std::pair<double, double>> call1x1;       // leg -> (plug-in us, host us)
  std::map<Key, double> libraryPerMillion;                        // the curl's shading points left to the library
  std::map<std::string, std::string> simd;                        // leg -> the kernels' vector level
};

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "bench_report: " << what << "\n";
  std::exit(1);
}

void ReadRecords(const std::string& path, Data& d) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written under Wine
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string w; std::getline(ss, w, '\t');) f.push_back(w);
    const auto num = [&](size_t i) { return i < f.size() ? std::atof(f[i].c_str()) : NAN; };
    const auto need = [&](size_t n) {
      if (f.size() != n) Die(path + ": malformed record '" + line + "'");
    };
    const auto op = [&](size_t i) {
      if (!KnownOp(f[i])) Die(path + ": unknown op name '" + f[i] + "'");
      return f[i];
    };
    if (f[0] == "kernel" || f[0] == "export") {
      need(f[0] == "kernel" ? 7 : 8);
      const Key k{f[1], f[0], op(2), std::atoi(f[3].c_str()), std::atoi(f.back().c_str())};
      if (!d.ms.count(k)) d.order.push_back(k);
      d.ms[k] = num(4);
      d.memcpyMs[k] = num(5);
      if (f[0] == "export") d.hostMs[k] = num(6);
    } else if (f[0] == "peer") {
      need(10);
      d.peers[{op(2), std::atoi(f[3].c_str()), std::atoi(f[9].c_str())}].push_back(
          {f[5], num(4), num(6), num(7), num(8)});
    } else if (f[0] == "turn") {
      need(9);
      d.turns.push_back({f[1], f[2], std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()), num(6),
                         num(7), num(8)});
    } else if (f[0] == "stream") {
      need(5);
      d.streams[f[1]] = {num(3), num(4)};
    } else if (f[0] == "growth") {
      need(6);
      d.growth.emplace_back(op(2), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), num(5));
    } else if (f[0] == "library") {
      need(5);
      d.libraryPerMillion[{f[1], "kernel", op(2), 32, std::atoi(f[4].c_str())}] = num(3);
    } else if (f[0] == "call1x1") {
      need(4);
      d.call1x1[f[1]] = {num(2), num(3)};
    } else if (f[0] == "load") {
      need(8);
      d.loads.push_back({f[1], f[2], num(3), num(4), num(5), num(6), num(7)});
    } else if (f[0] == "simd") {
      need(3);
      d.simd[f[1]] = f[2];
    } else {
      Die(path + ": unknown record '" + line + "'");
    }
  }
}

std::string Fixed(double v, int digits) {
  if (!std::isfinite(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) o += c;
  }
  return o + "\"";
}

std::string JsonNumber(double v) { return std::isfinite(v) ? Fixed(v, 4) : "null"; }

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

std::string UtcNow() {
  const std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// The time of day, UTC, of a moment in seconds since 1970.
std::string UtcTime(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", std::gmtime(&t));
  return buf;
}

template <class M, class K>
double Lookup(const M& m, const K& k) {
  const auto it = m.find(k);
  return it == m.end() ? NAN : it->second;
}

// Peers are compared on the native leg only; the win32 leg is judged by its
// ratio to its own memcpy. The strongest peer is the fastest that writes all
// of our bytes as ours; where none does, the first listed (the complete one).
const Peer* PeerFor(const Data& d, const Key& k) {
  if (k.leg != "native") return nullptr;
  const auto it = d.peers.find({k.op, k.bpp, k.size});
  if (it == d.peers.end() || it->second.empty()) return nullptr;
  const Peer* best = nullptr;
  for (const Peer& p : it->second)
    if (p.differ == 0 && p.writes >= 1 && (!best || p.ms / p.memcpyMs < best->ms / best->memcpyMs)) best = &p;
  return best ? best : &it->second.front();
}

double XMemcpy(const Data& d, const Key& k) { return Lookup(d.ms, k) / Lookup(d.memcpyMs, k); }

// Our kernel's time over the peer's, each as a ratio to the memcpy timed
// beside it: the two programs ran at different moments of a shared machine.
double OverPeerRatio(const Data& d, const Key& k, const Peer& p) {
  return (Lookup(d.ms, k) / Lookup(d.memcpyMs, k)) / (p.ms / p.memcpyMs);
}

// That ratio for the strongest peer, marked "*" when the peer computes other
// bytes than ours.
std::string OverPeer(const Data& d, const Key& k) {
  const Peer* p = PeerFor(d, k);
  if (!p) return "-";
  return Fixed(OverPeerRatio(d, k, *p), 2) + (p->differ > 0 ? "*" : "");
}

// A cell's text with Markdown's emphasis mark taken literally.
std::string Escaped(const std::string& s) {
  std::string o;
  for (char c : s) o += c == '*' ? std::string("\\*") : std::string(1, c);
  return o;
}

// The native kernel timings, the rows of the tables: in the order timed,
// each op's other sizes after its first.
std::vector<Key> NativeKernels(const Data& d) {
  std::vector<Key> rows;
  for (const Key& k : d.order)
    if (k.leg == "native" && k.level == "kernel") rows.push_back(k);
  std::map<std::pair<std::string, int>, size_t> first;  // (op, bpp) -> where it first came
  for (const Key& k : rows) first.emplace(std::make_pair(k.op, k.bpp), first.size());
  std::stable_sort(rows.begin(), rows.end(), [&](const Key& a, const Key& b) {
    return first.at({a.op, a.bpp}) < first.at({b.op, b.bpp});
  });
  return rows;
}

// The side most timings took (the first of --sizes): a row at another side
// says its side.
int MainSize(const Data& d) { return d.order.empty() ? 0 : d.order.front().size; }
std::string RowName(const Data& d, const Key& k) {
  return k.op +
         (k.bpp == 1    ? " (1-bit)"
          : k.bpp == 24 ? ", 24-bit"
                        : "") +
         (k.size != MainSize(d) ? ", " + std::to_string(k.size) + "²" : std::string());
}

// When a leg's figures do not count. The bench's own process keeps one core
// busy; a second process using 0.4 of a core more on average shares the
// memory and the last-level cache with it, and the ratios that were quiet
// at a load below 1.4 no longer are. The 1-minute load average lags by a
// minute (after ./run bench's build it still says 4 while the machine is
// idle), so the rule reads the cores kept busy during each program itself,
// from /proc/stat; the load average is recorded beside it. And memcpy is
// timed beside every op: when the slowest of those memcpy times is 1.5 ×
// the fastest or more (a quiet machine's spread is 3.2-4.5 ms, 1.4 ×),
// the memory was shared for part of the leg, whatever the load said.
constexpr double kBusyCores = 1.4;
constexpr double kMemcpySpread = 1.5;

struct LegConditions {
  std::string leg;
  std::vector<Load> steps;
  double memcpyMin = NAN, memcpyMedian = NAN, memcpyMax = NAN;  // of the 32-bit picture at the main side
  double maxBusyCores = NAN, maxLoad = NAN;
  std::string busy;  // why the figures do not count; empty: they do
};

std::vector<LegConditions> Conditions(const Data& d) {
  std::vector<std::string> legs;
  const auto add = [&](const std::string& leg) {
    if (std::find(legs.begin(), legs.end(), leg) == legs.end()) legs.push_back(leg);
  };
  for (const Key& k : d.order) add(k.leg);
  for (const Load& l : d.loads) add(l.leg);
  std::vector<LegConditions> out;
  for (const std::string& leg : legs) {
    LegConditions c;
    c.leg = leg;
    std::vector<double> yard;
    for (const auto& [k, ms] : d.memcpyMs)
      if (k.leg == leg && k.level == "kernel" && k.bpp == 32 && k.size == MainSize(d)) yard.push_back(ms);
    if (!yard.empty()) {
      c.memcpyMin = *std::min_element(yard.begin(), yard.end());
      c.memcpyMedian = bench::Median(yard);
      c.memcpyMax = *std::max_element(yard.begin(), yard.end());
    }
    for (const Load& l : d.loads) {
      if (l.leg != leg) continue;
      c.steps.insert(std::upper_bound(c.steps.begin(), c.steps.end(), l,
                                      [](const Load& a, const Load& b) { return a.start < b.start; }),
                     l);
      c.maxBusyCores = std::isnan(c.maxBusyCores) ? l.busyCores : std::max(c.maxBusyCores, l.busyCores);
      c.maxLoad = std::isnan(c.maxLoad) ? std::max(l.loadBefore, l.loadAfter)
                                        : std::max({c.maxLoad, l.loadBefore, l.loadAfter});
    }
    std::vector<std::string> why;
    if (c.maxBusyCores >= kBusyCores)
      why.push_back(Fixed(c.maxBusyCores, 1) + " cores busy during a program (at most " + Fixed(kBusyCores, 1) + ")");
    if (c.memcpyMax >= kMemcpySpread * c.memcpyMin)
      why.push_back("memcpy " + Fixed(c.memcpyMax / c.memcpyMin, 2) + " × its fastest (under " +
                    Fixed(kMemcpySpread, 1) + ")");
    if (c.steps.empty()) why.push_back("no load records");
    for (const std::string& w : why) c.busy += (c.busy.empty() ? "" : "; ") + w;
    out.push_back(c);
  }
  return out;
}

// One line per leg: the load, memcpy of the picture, and whether the figures count.
std::string ConditionLine(const Data& d, const LegConditions& c) {
  std::ostringstream o;
  o << c.leg << ": memcpy of the " << MainSize(d) << "² 32-bit picture " << Fixed(c.memcpyMedian, 2) << " ms ("
    << Fixed(c.memcpyMin, 2) << "–" << Fixed(c.memcpyMax, 2) << ") beside the ops; load average";
  for (const Load& l : c.steps)
    o << " " << l.step << " at " << UtcTime(l.start) << " " << Fixed(l.loadBefore, 2) << " → " << Fixed(l.loadAfter, 2)
      << " (" << Fixed(l.busyCores, 1) << " cores busy, " << Fixed(l.seconds, 0) << " s)";
  o << (c.busy.empty() ? ": quiet, the figures count" : ": TOO BUSY for the figures to count: " + c.busy);
  return o.str();
}

// The DLL's build against the native one: its time over its memcpy, divided
// by the native figure at the same level (kernel or export).
double OverNative(const Data& d, const Key& k) {
  return XMemcpy(d, k.At("win32", k.level)) / XMemcpy(d, k.At("native", k.level));
}

// The tables of docs/benchmark.md, in Markdown: the conditions of each leg, every op at
// kernel level and through the export on both legs, their OpenCV peers, the
// page turn and the yardsticks.
std::string MarkdownTables(const Data& d) {
  const auto ratio = [&](const Key& k) { return Fixed(XMemcpy(d, k), 2); };
  std::ostringstream o;
  for (const LegConditions& c : Conditions(d)) o << "- " << ConditionLine(d, c) << "\n";
  o << "\n| op | limit | native ms | × memcpy | × OpenCV | export × memcpy | win32 × memcpy | win32 ÷ native | "
       "win32 export × memcpy | win32 export ÷ native |\n"
    << "|---|---|---|---|---|---|---|---|---|---|\n";
  const std::vector<Key> rows = NativeKernels(d);
  for (const Key& k : rows)
    o << "| " << RowName(d, k) << " | " << Fixed(BytesToMove(k.op, k.bpp) / 3, 2) << " | " << Fixed(Lookup(d.ms, k), 1)
      << " | " << ratio(k) << " | " << Escaped(OverPeer(d, k)) << " | " << ratio(k.At("native", "export")) << " | "
      << ratio(k.At("win32", "kernel")) << " | " << Fixed(OverNative(d, k), 2) << " | "
      << ratio(k.At("win32", "export")) << " | " << Fixed(OverNative(d, k.At("native", "export")), 2) << " |\n";
  o << "\n× OpenCV: our time over the fastest OpenCV call that gives our bytes, each over the memcpy beside it (\\* "
       "where none does: the complete call, other bytes). win32 ÷ native: the DLL build's × memcpy over the native "
       "one's (target: at most 1.2).\n";
  o << "\n| op | OpenCV on one thread | its × memcpy | ours ÷ its | its bytes | it writes "
       "|\n|---|---|---|---|---|---|\n";
  for (const Key& k : rows) {
    const auto it = d.peers.find({k.op, k.bpp, k.size});
    if (it == d.peers.end()) continue;
    for (const Peer& p : it->second)
      o << "| " << RowName(d, k) << " | `" << p.call << "` | " << Fixed(p.ms / p.memcpyMs, 2) << " | "
        << Fixed(OverPeerRatio(d, k, p), 2) << " | "
        << (p.differ > 0 ? Fixed(100 * p.differ, 0) + " % differ" : std::string("ours")) << " | "
        << (p.writes < 1 ? Fixed(p.writes, 2) + " of ours" : std::string("all")) << " |\n";
  }
  o << "\n";
  for (const Turn& t : d.turns)
    o << "- Page turn, " << t.leg << " through the " << t.level << ", " << t.frames << " frames at " << t.width << " × "
      << t.height << ": " << Fixed(t.msPerFrame, 1) << " ms a frame (" << Fixed(t.hostMsPerFrame, 1)
      << " ms of it the host's), " << Fixed(1000 / t.msPerFrame, 0) << " frames a second, "
      << Fixed(t.msPerFrame / t.memcpyMs, 1) << " × memcpy of a frame.\n";
  for (const auto& [leg, st] : d.streams)
    o << "- Streaming copy, " << leg << ": " << Fixed(st.ms / st.memcpyMs, 2) << " × memcpy.\n";
  std::map<int, std::map<std::string, std::vector<double>>> yard;  // size -> leg -> ms
  for (const auto& [k, ms] : d.memcpyMs)
    if (k.bpp == 32 && k.level == "kernel") yard[k.size][k.leg].push_back(ms);
  for (const auto& [size, legs] : yard) {
    o << "- memcpy of one " << size << " × " << size << " 32-bit picture:";
    const char* sep = " ";
    for (const auto& [leg, v] : legs)
      o << std::exchange(sep, ", ") << leg << " " << Fixed(bench::Median(v), 1) << " ms";
    o << ".\n";
  }
  std::map<std::pair<std::string, int>, std::vector<std::pair<int, double>>> growth;  // (op, bpp) -> (size, ns)
  for (const auto& [op, bpp, s, ns] : d.growth) growth[{op, bpp}].emplace_back(s, ns);
  for (const auto& [op_bpp, points] : growth) {
    o << "- " << op_bpp.first << (op_bpp.second != 32 ? ", " + std::to_string(op_bpp.second) + "-bit" : "")
      << ", ns per pixel:";
    const char* sep = " ";
    for (const auto& [s, ns] : points) o << std::exchange(sep, ", ") << s << "² " << Fixed(ns, 2);
    o << ".\n";
  }
  for (const auto& [leg, us] : d.call1x1)
    o << "- The plug-in's own work in a 1 × 1 call through the export, " << leg << ": " << Fixed(us.first, 2)
      << " µs.\n";
  for (const auto& [leg, level] : d.simd) o << "- The vector level the kernels took, " << leg << ": " << level << ".\n";
  return o.str();
}

void PrintTable(const Data& d) {
  std::printf(
      "%dx%d pictures (others where named), one core, median times in ms; ratios are time / memcpy and (time / "
      "memcpy) / (OpenCV / its memcpy)\n",
      MainSize(d), MainSize(d));
  std::printf("limit: the bytes the op must move / memcpy's 3N; * the peer computes other bytes than ours\n");
  std::printf("/ native: the win32 figure x memcpy over the native one at the same level (target: at most 1.2)\n");
  std::printf("%-26s %4s %6s | %-26s | %-26s | %-26s | %-26s\n", "", "", "", "native kernel",
              "native export (host part)", "win32 kernel", "win32 export");
  std::printf("%-26s %4s %6s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s\n", "op", "bpp", "limit", "ms",
              "x memcpy", "x OpenCV", "ms", "host ms", "x memcpy", "ms", "x memcpy", "/ native", "ms", "x memcpy",
              "/ native");
  for (const Key& k : NativeKernels(d)) {
    const Key kn = k, ke = k.At("native", "export"), kw = k.At("win32", "kernel"), kwe = k.At("win32", "export");
    const auto ms = [&](const Key& key) { return Fixed(Lookup(d.ms, key), 2); };
    const auto ratio = [&](const Key& key) { return Fixed(Lookup(d.ms, key) / Lookup(d.memcpyMs, key), 2); };
    std::printf("%-26s %4d %6s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s\n", RowName(d, k).c_str(), k.bpp,
                Fixed(BytesToMove(k.op, k.bpp) / 3, 2).c_str(), ms(kn).c_str(), ratio(kn).c_str(),
                OverPeer(d, kn).c_str(), ms(ke).c_str(), Fixed(Lookup(d.hostMs, ke), 2).c_str(), ratio(ke).c_str(),
                ms(kw).c_str(), ratio(kw).c_str(), Fixed(OverNative(d, kw), 2).c_str(), ms(kwe).c_str(),
                ratio(kwe).c_str(), Fixed(OverNative(d, kwe), 2).c_str());
  }
  if (!d.peers.empty()) {
    std::printf(
        "OpenCV peers (x: our native kernel's time / the peer's, each over the memcpy beside it; bytes: same, or the "
        "share that differs; writes: its result bytes / ours):\n");
    for (const Key& k : NativeKernels(d)) {
      const auto it = d.peers.find({k.op, k.bpp, k.size});
      if (it == d.peers.end()) continue;
      for (const Peer& p : it->second)
        std::printf("  %-20s %2d  %-44s %8s ms  x %5s  bytes %-6s  writes %s\n", RowName(d, k).c_str(), k.bpp,
                    p.call.c_str(), Fixed(p.ms, 2).c_str(), Fixed(OverPeerRatio(d, k, p), 2).c_str(),
                    p.differ > 0 ? Fixed(p.differ, 3).c_str() : "same", Fixed(p.writes, 2).c_str());
    }
  }
  for (const Turn& t : d.turns)
    std::printf(
        "page turn, %s %s: %d frames at %dx%d, %s ms a frame (host %s ms; %s x memcpy of a frame), %s frames a "
        "second\n",
        t.leg.c_str(), t.level.c_str(), t.frames, t.width, t.height, Fixed(t.msPerFrame, 2).c_str(),
        Fixed(t.hostMsPerFrame, 2).c_str(), Fixed(t.msPerFrame / t.memcpyMs, 1).c_str(),
        Fixed(1000 / t.msPerFrame, 1).c_str());
  for (const auto& [leg, st] : d.streams)
    std::printf("streaming copy, %s: %s ms, %s x memcpy (%s ms)\n", leg.c_str(), Fixed(st.ms, 2).c_str(),
                Fixed(st.ms / st.memcpyMs, 2).c_str(), Fixed(st.memcpyMs, 2).c_str());
  // The yardstick, by leg, depth and side: the median of its timings beside the ops.
  std::map<std::tuple<std::string, int, int>, std::vector<double>> yard;
  for (const auto& [k, ms] : d.memcpyMs) yard[{k.leg, k.bpp, k.size}].push_back(ms);
  std::printf("memcpy ms:");
  for (const auto& [lbs, v] : yard)
    std::printf("  %s %d-bit %d² %s", std::get<0>(lbs).c_str(), std::get<1>(lbs), std::get<2>(lbs),
                Fixed(bench::Median(v), 2).c_str());
  std::printf("\n");
  if (!d.growth.empty()) {
    std::printf("ns per pixel by size:\n");
    std::vector<std::pair<std::string, int>> ops;
    for (const auto& [op, bpp, size, ns] : d.growth)
      if (std::find(ops.begin(), ops.end(), std::make_pair(op, bpp)) == ops.end()) ops.emplace_back(op, bpp);
    for (const auto& [op, bpp] : ops) {
      std::printf("  %-18s %2d", op.c_str(), bpp);
      for (const auto& [o, b, size, ns] : d.growth)
        if (o == op && b == bpp) std::printf("  %d: %s", size, Fixed(ns, 3).c_str());
      std::printf("\n");
    }
  }
  for (const auto& [k, share] : d.libraryPerMillion)
    std::printf("%s, %s: %s maths library calls per million shading points\n", RowName(d, k).c_str(), k.leg.c_str(),
                Fixed(share, 1).c_str());
  for (const auto& [leg, us] : d.call1x1)
    std::printf("1x1 FlipVertical through the export, %s: plug-in %s us, host services %s us\n", leg.c_str(),
                Fixed(us.first, 3).c_str(), Fixed(us.second, 3).c_str());
  for (const auto& [leg, level] : d.simd)
    std::printf("vector level of the kernels, %s: %s\n", leg.c_str(), level.c_str());
  for (const LegConditions& c : Conditions(d)) std::printf("%s\n", ConditionLine(d, c).c_str());
}

void WriteJson(const Data& d, const std::string& path) {
  std::ostringstream o;
  o << "{\"date\": " << JsonString(UtcNow()) << ", \"cpu\": " << JsonString(CpuName()) << ", \"size\": " << MainSize(d)
    << ",\n \"busy_rule\": {\"busy_cores_at_least\": " << JsonNumber(kBusyCores)
    << ", \"memcpy_spread_at_least\": " << JsonNumber(kMemcpySpread) << "},\n \"conditions\": [";
  bool first = true;
  for (const LegConditions& c : Conditions(d)) {
    o << (first ? "\n" : ",\n") << "  {\"leg\": " << JsonString(c.leg)
      << ", \"memcpy_ms\": " << JsonNumber(c.memcpyMedian) << ", \"memcpy_ms_min\": " << JsonNumber(c.memcpyMin)
      << ", \"memcpy_ms_max\": " << JsonNumber(c.memcpyMax) << ", \"steps\": [";
    const char* sep = "";
    for (const Load& l : c.steps)
      o << std::exchange(sep, ", ") << "{\"step\": " << JsonString(l.step) << ", \"start\": " << Fixed(l.start, 0)
        << ", \"seconds\": " << JsonNumber(l.seconds) << ", \"load1_before\": " << JsonNumber(l.loadBefore)
        << ", \"load1_after\": " << JsonNumber(l.loadAfter) << ", \"busy_cores\": " << JsonNumber(l.busyCores) << "}";
    o << "], \"counts\": " << (c.busy.empty() ? "true" : "false") << ", \"busy\": " << JsonString(c.busy) << "}";
    first = false;
  }
  o << "],\n \"results\": [";
  first = true;
  for (const Key& k : d.order) {
    const Peer* peer = PeerFor(d, k);
    o << (first ? "\n" : ",\n") << "  {\"leg\": " << JsonString(k.leg) << ", \"level\": " << JsonString(k.level)
      << ", \"op\": " << JsonString(k.op) << ", \"bpp\": " << k.bpp << ", \"size\": " << k.size
      << ", \"ms\": " << JsonNumber(d.ms.at(k)) << ", \"memcpy_ms\": " << JsonNumber(d.memcpyMs.at(k))
      << ", \"limit_x_memcpy\": " << JsonNumber(BytesToMove(k.op, k.bpp) / 3)
      << ", \"x_memcpy\": " << JsonNumber(XMemcpy(d, k));
    if (k.leg != "native") o << ", \"over_native\": " << JsonNumber(OverNative(d, k));
    o << ", \"peer_over\": " << JsonNumber(peer ? OverPeerRatio(d, k, *peer) : NAN)
      << ", \"peer\": " << (peer ? JsonString("opencv " + peer->call) : "null")
      << ", \"peer_ms\": " << JsonNumber(peer ? peer->ms : NAN)
      << ", \"peer_memcpy_ms\": " << JsonNumber(peer ? peer->memcpyMs : NAN)
      << ", \"peer_same_bytes\": " << (peer ? (peer->differ > 0 ? "false" : "true") : "null");
    if (d.libraryPerMillion.count(k)) o << ", \"library_per_million\": " << JsonNumber(d.libraryPerMillion.at(k));
    o << "}";
    first = false;
  }
  o << "],\n \"growth\": [";
  first = true;
  for (const auto& [op, bpp, s, ns] : d.growth) {
    o << (first ? "\n" : ",\n") << "  {\"op\": " << JsonString(op) << ", \"bpp\": " << bpp << ", \"size\": " << s
      << ", \"ns_per_pixel\": " << JsonNumber(ns) << "}";
    first = false;
  }
  o << "],\n \"page_turn\": [";
  first = true;
  for (const Turn& t : d.turns) {
    o << (first ? "\n" : ",\n") << "  {\"leg\": " << JsonString(t.leg) << ", \"level\": " << JsonString(t.level)
      << ", \"frames\": " << t.frames << ", \"width\": " << t.width << ", \"height\": " << t.height
      << ", \"ms_per_frame\": " << JsonNumber(t.msPerFrame)
      << ", \"host_ms_per_frame\": " << JsonNumber(t.hostMsPerFrame) << ", \"memcpy_ms\": " << JsonNumber(t.memcpyMs)
      << "}";
    first = false;
  }
  // The native plug-in's own work; the table shows the win32 figure too.
  const auto native = d.call1x1.find("native");
  o << "],\n \"call_1x1_us\": " << JsonNumber(native == d.call1x1.end() ? NAN : native->second.first) << "}\n";
  std::ofstream out(path);
  if (!(out << o.str())) Die("cannot write " + path);
}

// "median (min–max)" of v, or "-".
std::string Range(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return Fixed(bench::Median(v), 2) + " (" + Fixed(v.front(), 2) + "–" + Fixed(v.back(), 2) + ")";
}

// Runs of the same ops by the code before a change and after it: per op,
// leg and side, the ratio to memcpy over the runs that count (over all
// runs, marked "busy", where none of a side's does).
void Compare(const std::string& path, const std::vector<std::pair<std::string, std::string>>& runs) {
  struct Series {
    std::vector<double> all, quiet;
  };
  std::vector<std::string> sides;
  std::vector<Key> rows;                                 // the ops in the order timed, each key's level naming its leg
  std::map<std::pair<Key, std::string>, Series> ratios;  // (row, side)
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> runLines;  // (leg, side)
  for (const auto& [side, file] : runs) {
    if (std::find(sides.begin(), sides.end(), side) == sides.end()) sides.push_back(side);
    Data d;
    ReadRecords(file, d);
    for (const LegConditions& c : Conditions(d)) {
      runLines[{c.leg, side}].push_back(ConditionLine(d, c));
      for (const Key& k : d.order) {
        if (k.leg != c.leg || k.level != "kernel") continue;
        const Key row{"", c.leg, k.op, k.bpp, k.size};
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
        Series& s = ratios[{row, side}];
        s.all.push_back(XMemcpy(d, k));
        if (c.busy.empty()) s.quiet.push_back(XMemcpy(d, k));
      }
    }
  }
  std::ostringstream o;
  o << "Each cell: × memcpy, the median (min–max) over the runs that count, or over all runs (busy) where none "
       "does; the last column the medians' ratio.\n\n";
  for (const auto& [leg_side, lines] : runLines) {
    o << "- " << leg_side.first << ", " << leg_side.second << ", " << lines.size() << " runs:\n";
    for (const std::string& l : lines) o << "  - " << l << "\n";
  }
  o << "\n| op | leg |";
  for (const std::string& side : sides) o << " " << side << " |";
  if (sides.size() == 2) o << " " << sides[1] << " ÷ " << sides[0] << " |";
  o << "\n|---|---|";
  for (size_t i = 0; i < sides.size() + (sides.size() == 2); ++i) o << "---|";
  o << "\n";
  // Natively first, the ops in the order timed; the first side timed is the
  // one most ops took.
  const int main_size = rows.empty() ? 0 : rows.front().size;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Key& a, const Key& b) { return (a.level == "native") > (b.level == "native"); });
  for (const Key& r : rows) {
    o << "| " << r.op
      << (r.bpp == 1    ? " (1-bit)"
          : r.bpp == 24 ? ", 24-bit"
                        : "")
      << (r.size != main_size ? ", " + std::to_string(r.size) + "²" : std::string()) << " | " << r.level << " |";
    std::vector<double> medians;
    for (const std::string& side : sides) {
      const Series& s = ratios[{r, side}];
      const bool busy = s.quiet.empty();
      o << " " << Range(busy ? s.all : s.quiet) << (busy && !s.all.empty() ? " busy" : "") << " |";
      medians.push_back(bench::Median(busy ? s.all : s.quiet));
    }
    if (sides.size() == 2) o << " " << Fixed(medians[1] / medians[0], 2) << " |";
    o << "\n";
  }
  std::cout << o.str();
  std::ofstream out(path);
  if (!(out << o.str())) Die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--compare") {
    std::vector<std::pair<std::string, std::string>> runs;
    for (int i = 3; i < argc; ++i) {
      const std::string a = argv[i];
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) Die("--compare takes FILE and SIDE=RECORDS...");
      runs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    if (argc < 4) Die("usage: bench_report --compare FILE SIDE=RECORDS...");
    Compare(argv[2], runs);
    return 0;
  }
  std::string out, markdown;
  Data d;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--markdown" && i + 1 < argc)
      markdown = argv[++i];
    else
      ReadRecords(a, d), ++files;
  }
  if (out.empty() || files == 0) Die("usage: bench_report --out FILE [--markdown FILE] RECORDS...");
  // Native kernels first, in the order timed, then the export, then win32.
  const auto rank = [](const Key& k) { return (k.leg == "native" ? 0 : 2) + (k.level == "kernel" ? 0 : 1); };
  std::stable_sort(d.order.begin(), d.order.end(), [&](const Key& a, const Key& b) { return rank(a) < rank(b); });
  // The export and win32 programs time the same ops as the native kernels.
  for (const Key& k : d.order) {
    for (const Key& twin : {k.At("native", "kernel"), k.At("native", "export")}) {
      const bool leg_ran = std::any_of(d.order.begin(), d.order.end(),
                                       [&](const Key& o) { return o.leg == twin.leg && o.level == twin.level; });
      if (leg_ran && !d.ms.count(twin))
        Die(k.leg + " " + k.level + " has " + k.op + " at " + std::to_string(k.bpp) + " bits and " +
            std::to_string(k.size) + "², native " + twin.level + " does not");
    }
  }
  PrintTable(d);
  WriteJson(d, out);
  if (!markdown.empty()) {
    std::ofstream md(markdown);
    if (!(md << MarkdownTables(d))) Die("cannot write " + markdown);
  }
  return 0;
}
