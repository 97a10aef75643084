// Gathers the record lines of the bench programs (bench_util.h) into one
// table on stdout and a results file in JSON.
//   bench_report --out FILE [--markdown FILE] RECORDS...
// --markdown writes the README's tables of the run.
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

struct Data {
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
  return k.op + (k.bpp == 1 ? " (1-bit)" : "") +
         (k.size != MainSize(d) ? ", " + std::to_string(k.size) + "²" : std::string());
}

// The README's tables, in Markdown: the 32-bit ops (and the 1-bit flip) at
// kernel level and through the export, their OpenCV peers, the page turn and
// the yardsticks. The 24-bit rows are in the printed table and the JSON.
std::string MarkdownTables(const Data& d) {
  const auto ratio = [&](const Key& k) { return Fixed(Lookup(d.ms, k) / Lookup(d.memcpyMs, k), 2); };
  std::ostringstream o;
  o << "| op | limit | native ms | × memcpy | × OpenCV | export × memcpy | win32 × memcpy | win32 export × memcpy |\n"
    << "|---|---|---|---|---|---|---|---|\n";
  std::vector<Key> rows;
  for (const Key& k : NativeKernels(d))
    if (k.bpp != 24) rows.push_back(k);
  for (const Key& k : rows)
    o << "| " << RowName(d, k) << " | " << Fixed(BytesToMove(k.op, k.bpp) / 3, 2) << " | " << Fixed(Lookup(d.ms, k), 1)
      << " | " << ratio(k) << " | " << Escaped(OverPeer(d, k)) << " | " << ratio(k.At("native", "export")) << " | "
      << ratio(k.At("win32", "kernel")) << " | " << ratio(k.At("win32", "export")) << " |\n";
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
  std::printf("%-26s %4s %6s | %-26s | %-26s | %-17s | %-17s\n", "", "", "", "native kernel",
              "native export (host part)", "win32 kernel", "win32 export");
  std::printf("%-26s %4s %6s | %8s %8s %8s | %8s %8s %8s | %8s %8s | %8s %8s\n", "op", "bpp", "limit", "ms", "x memcpy",
              "x OpenCV", "ms", "host ms", "x memcpy", "ms", "x memcpy", "ms", "x memcpy");
  for (const Key& k : NativeKernels(d)) {
    const Key kn = k, ke = k.At("native", "export"), kw = k.At("win32", "kernel"), kwe = k.At("win32", "export");
    const auto ms = [&](const Key& key) { return Fixed(Lookup(d.ms, key), 2); };
    const auto ratio = [&](const Key& key) { return Fixed(Lookup(d.ms, key) / Lookup(d.memcpyMs, key), 2); };
    std::printf("%-26s %4d %6s | %8s %8s %8s | %8s %8s %8s | %8s %8s | %8s %8s\n", RowName(d, k).c_str(), k.bpp,
                Fixed(BytesToMove(k.op, k.bpp) / 3, 2).c_str(), ms(kn).c_str(), ratio(kn).c_str(),
                OverPeer(d, kn).c_str(), ms(ke).c_str(), Fixed(Lookup(d.hostMs, ke), 2).c_str(), ratio(ke).c_str(),
                ms(kw).c_str(), ratio(kw).c_str(), ms(kwe).c_str(), ratio(kwe).c_str());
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
}

void WriteJson(const Data& d, const std::string& path) {
  std::ostringstream o;
  o << "{\"date\": " << JsonString(UtcNow()) << ", \"cpu\": " << JsonString(CpuName()) << ", \"size\": " << MainSize(d)
    << ",\n \"results\": [";
  bool first = true;
  for (const Key& k : d.order) {
    const Peer* peer = PeerFor(d, k);
    o << (first ? "\n" : ",\n") << "  {\"leg\": " << JsonString(k.leg) << ", \"level\": " << JsonString(k.level)
      << ", \"op\": " << JsonString(k.op) << ", \"bpp\": " << k.bpp << ", \"size\": " << k.size
      << ", \"ms\": " << JsonNumber(d.ms.at(k)) << ", \"memcpy_ms\": " << JsonNumber(d.memcpyMs.at(k))
      << ", \"limit_x_memcpy\": " << JsonNumber(BytesToMove(k.op, k.bpp) / 3)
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

}  // namespace

int main(int argc, char** argv) {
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
