// Registered declarations in the host language, as plug-ins hand them over:
//   "Name(p as Type,q as Type, r as Type) as Picture"
// plughost reads names, parameter types and the return type from them and
// marshals every call from what it reads; it knows no method in advance.
#pragma once

#include <string>
#include <vector>

namespace plughost {

struct Parameter {
  std::string name;
  std::string type;
};

struct Declaration {
  std::string name;
  std::vector<Parameter> parameters;
  std::string returnType;  // empty for a routine with no result
};

// Parses one declaration; spaces around names, types and commas are ignored,
// and so is the case of the keyword "as". False (with the reason) when the
// text does not have that shape.
bool ParseDeclaration(const std::string& text, Declaration* out, std::string* error);

// "src as Picture, angle as Double" — the parameters as a reader wants them.
std::string ParameterList(const Declaration& decl);

// Case-insensitive equality, as the host language compares names.
bool SameName(const std::string& a, const std::string& b);

// The names a mistyped `word` probably meant, best first: those within a few
// edits of it, ignoring case, and those that start with it or that it starts with.
std::vector<std::string> CloseMatches(const std::string& word, const std::vector<std::string>& names);

}  // namespace plughost
