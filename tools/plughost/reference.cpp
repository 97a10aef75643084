/*
 * Reads the method reference line by line into a flat list of entries and looks entries up in that
 * list. Headings drive the parse: a second-level heading sets the deliverable for the entries that
 * follow, and a third-level one starts an entry that the later lines fill. The current entry, the
 * open table and the declaration flag carry over from line to line, so the order of the tests in
 * the loop matters. Cell text passes through the splitting and markup helpers before it is stored.
 */
#include "tools/plughost/reference.h"

#include <sstream>

#include "tools/plughost/declaration.h"

namespace plughost {
namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Table cells without their backticks and bold marks.
std::string Plain(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`') continue;
    // Only a doubled asterisk is markup; a single one stays, so "**`Foo`**" gives "Foo" but "a *
    // b" is unchanged.
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      ++i;
      continue;
    }
    o += s[i];
  }
  return Trim(o);
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts at 1 to skip the leading bar. A cell is stored only when its closing bar arrives, so
  // text after the last bar is dropped, and "| `a` | x \| y |" gives "`a`" and "x | y".
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

}  // namespace

std::vector<ReferenceEntry> ParseReference(const std::string& markdown) {
  std::vector<ReferenceEntry> entries;
  std::istringstream in(markdown);
  std::string line, deliverable;
  ReferenceEntry* entry = nullptr;
  std::vector<ReferenceRow>* table = nullptr;  // the table being read, or null
  std::vector<std::string> header;             // its column names
  bool in_declaration = false;                 // the last line was one of the declaration's
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("## ", 0) == 0) {
      deliverable = Plain(line.substr(3));
      entry = nullptr;
      continue;
    }
    if (line.rfind("### ", 0) == 0) {
      // Growing the vector can move the entries, so the pointers into it are set anew here: entry
      // at once, table to null below.
      entries.emplace_back();
      entry = &entries.back();
      entry->deliverable = deliverable;
      std::string name = Plain(line.substr(4));
      if (name.rfind("class ", 0) == 0) {
        entry->isClass = true;
        name = Trim(name.substr(6));
      }
      entry->name = name;
      table = nullptr;
      in_declaration = false;
      continue;
    }
    if (!entry) continue;
    // A long declaration goes on over more indented lines, each broken after
    // a comma, so the lines are joined as they stand.
    if (line.rfind("    ", 0) == 0 && (entry->declaration.empty() || in_declaration)) {
      // An indented block further down, after some other line, is not taken as part of the
      // declaration.
      entry->declaration += Trim(line);
      in_declaration = true;
      continue;
    }
    in_declaration = false;
    if (line.rfind("|", 0) == 0) {
      const std::vector<std::string> cells = Cells(line);
      if (cells.empty()) continue;
      const std::string first = Plain(cells[0]);
      if (first == "Parameter" || first == "Property") {
        table = first == "Parameter" ? &entry->parameters : &entry->properties;
        header.clear();
        for (const std::string& c : cells) header.push_back(Plain(c));
      } else if (table && cells[0].size() > 2 && cells[0].front() == '`' && cells[0].back() == '`') {
        ReferenceRow row{first, "", ""};
        for (size_t i = 1; i < cells.size(); ++i) {
          const std::string cell = Plain(cells[i]);
          const std::string column = i < header.size() ? header[i] : "";
          if (column == "Type") {
            row.type = cell;
          } else if (!cell.empty() && cell != "\u2014") {  // an em dash: nothing to say
            // With Type, Default and description cells "Integer", "0" and "Width", type becomes
            // "Integer" and text "default 0; Width".
            row.text += std::string(row.text.empty() ? "" : "; ") + (column == "Default" ? "default " : "") + cell;
          }
        }
        table->push_back(row);
      }
      continue;
    }
    // Any line that is not a table row, a blank one included, ends the table.
    table = nullptr;
    const std::string text = Trim(line);
    if (entry->summary.empty() && !entry->declaration.empty() && !text.empty() && text[0] != '<' && text[0] != '!' &&
        text[0] != '-' && text[0] != '`')
      entry->summary = text;
  }
  return entries;
}

const ReferenceEntry* FindReference(const std::vector<ReferenceEntry>& entries, const std::string& deliverable,
                                    const std::string& name) {
  // The first match in document order wins. The pointer is into the caller's vector and lasts only
  // while that vector is unchanged.
  for (const ReferenceEntry& e : entries)
    if (SameName(e.deliverable, deliverable) && SameName(e.name, name)) return &e;
  return nullptr;
}

}  // namespace plughost
