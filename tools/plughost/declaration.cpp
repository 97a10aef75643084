/*
 * Reads a registered declaration by cutting the text at its first opening and last closing
 * parenthesis, then at commas, then at the word "as" in each piece, and checks the names and types
 * as identifiers. The result type goes through the same split, which there must leave nothing
 * before "as". Name comparison and the ranking of near misses also live here; both fold case byte
 * by byte.
 */
#include "tools/plughost/declaration.h"

#include <algorithm>
#include <cctype>

namespace plughost {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Splits "x as T" at the keyword standing alone; false when it is missing.
bool SplitAs(const std::string& text, std::string* left, std::string* right) {
  auto space = [&](size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
  // Bounding i + 2 keeps text[i + 1] in range and avoids an unsigned wrap on texts shorter than
  // two characters.
  for (size_t i = 0; i + 2 <= text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != 'a' ||
        std::tolower(static_cast<unsigned char>(text[i + 1])) != 's')
      continue;
    // In "basis as Double" the "as" inside "basis" has no space before it, so the later one is
    // taken. The ends of the text count as spaces, which lets "as Picture" match with an empty
    // left part.
    if ((i == 0 || space(i - 1)) && (i + 2 == text.size() || space(i + 2))) {
      *left = Trim(text.substr(0, i));
      *right = Trim(text.substr(i + 2));
      return true;
    }
  }
  return false;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<std::string> CloseMatches(const std::string& word, const std::vector<std::string>& names) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string w = lower(word);
  // Edit distance: insert, delete or replace one character, or swap two
  // neighbours (the commonest slip).
  auto distance = [&](const std::string& n) {
    // d[i][j] is the cost of turning the first i characters of w into the first j of n.
    std::vector<std::vector<size_t>> d(w.size() + 1, std::vector<size_t>(n.size() + 1));
    for (size_t i = 0; i <= w.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= n.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= w.size(); ++i)
      for (size_t j = 1; j <= n.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (w[i - 1] == n[j - 1] ? 0 : 1)});
        // A swap costs 1: "agnle" is one edit from "angle", where replacing both letters would
        // cost 2.
        if (i > 1 && j > 1 && w[i - 1] == n[j - 2] && w[i - 2] == n[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[w.size()][n.size()];
  };
  // One edit is allowed for words of up to five characters, then a third of the length: two for
  // six to eight.
  const size_t allowed = std::max<size_t>(1, w.size() / 3);
  std::vector<std::pair<size_t, std::string>> scored;
  for (const std::string& name : names) {
    const std::string n = lower(name);
    const size_t d = distance(n);
    const bool prefix = w.size() >= 3 && (n.rfind(w, 0) == 0 || w.rfind(n, 0) == 0);
    // A prefix match is capped at the allowed distance, so it is kept however much longer the name
    // is: "Flip" scores 1 for "FlipHorizontal", not 10.
    if (d <= allowed || prefix) scored.emplace_back(prefix ? std::min(d, allowed) : d, name);
  }
  // Names with equal scores keep the order the caller listed them in.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& s : scored) out.push_back(s.second);
  return out;
}

// *out is written only on success; a failure sets *error and leaves *out as it was.
bool ParseDeclaration(const std::string& text, Declaration* out, std::string* error) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    *error = "no parameter list in \"" + text + "\"";
    return false;
  }
  Declaration decl;
  decl.name = Trim(text.substr(0, open));
  if (!IsIdentifier(decl.name)) {
    *error = "no method name in \"" + text + "\"";
    return false;
  }
  const std::string inside = text.substr(open + 1, close - open - 1);
  // An empty list must skip the loop, which would otherwise fail on one blank piece. A stray comma
  // does fail, since it leaves such a piece.
  if (!Trim(inside).empty()) {
    size_t start = 0;
    while (true) {
      const size_t comma = inside.find(',', start);
      const std::string piece = inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      Parameter p;
      if (!SplitAs(Trim(piece), &p.name, &p.type) || !IsIdentifier(p.name) || !IsIdentifier(p.type)) {
        *error = "cannot read parameter \"" + Trim(piece) + "\" in \"" + text + "\"";
        return false;
      }
      decl.parameters.push_back(p);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const std::string tail = Trim(text.substr(close + 1));
  if (!tail.empty()) {
    std::string before;
    if (!SplitAs(tail, &before, &decl.returnType) || !before.empty() || !IsIdentifier(decl.returnType)) {
      *error = "cannot read the result type in \"" + text + "\"";
      return false;
    }
  }
  *out = decl;
  return true;
}

std::string ParameterList(const Declaration& decl) {
  std::string s;
  for (const Parameter& p : decl.parameters) {
    if (!s.empty()) s += ", ";
    s += p.name + " as " + p.type;
  }
  return s.empty() ? "(none)" : s;
}

}  // namespace plughost
