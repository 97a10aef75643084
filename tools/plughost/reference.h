// The method reference (docs/methods.md) as plughost reads it, for help
// texts and for the check that it covers what the plug-ins register.
//
// The reference's shape:
//   ## Deliverable
//   ### MethodName            (or "### class ClassName")
//       Declaration(as registered) as Picture     <- first line indented four spaces
//   One-line summary.                              <- first plain line after it
//   | Parameter | Accepted | Otherwise |            <- rows: | `name` | ... |
//   | Property | Type | Default | What it does |    <- class sections only
// Each row's first cell is a name in backticks.
#pragma once

#include <string>
#include <vector>

namespace plughost {

struct ReferenceRow {
  std::string name;
  std::string type;  // the "Type" column, where the table has one
  std::string text;  // the row's other cells, joined by "; ", markup removed
};

struct ReferenceEntry {
  std::string deliverable;
  std::string name;
  bool isClass = false;
  std::string declaration;  // the constructor's, for a class
  std::string summary;
  std::vector<ReferenceRow> parameters;
  std::vector<ReferenceRow> properties;
};

std::vector<ReferenceEntry> ParseReference(const std::string& markdown);

// docs/methods.md as it was when plughost was built.
const std::string& BuiltInReference();

// The entry of `name` in `deliverable`, or null.
const ReferenceEntry* FindReference(const std::vector<ReferenceEntry>& entries, const std::string& deliverable,
                                    const std::string& name);

}  // namespace plughost
