// The method reference against what the plug-ins register: every method,
// class, parameter and property it names is registered, with the same
// declaration, and nothing registered is missing from it.
#include "tools/plughost/reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/sim_host.h"
#include "tests/support/file_bytes.h"
#include "tools/plughost/declaration.h"

namespace {

using test_support::ReadText;

namespace fs = std::filesystem;
using plughost::ReferenceEntry;
using plughost::ReferenceRow;

// Order and repeats are kept, so comparing two such lists also checks the sequence of the rows.
std::vector<std::string> Names(const std::vector<ReferenceRow>& rows) {
  std::vector<std::string> names;
  for (const ReferenceRow& r : rows) names.push_back(r.name);
  return names;
}

// A declaration that does not parse is recorded as a failure, but the test goes on with whatever
// names were read.
std::vector<std::string> ParameterNames(const std::string& declaration) {
  plughost::Declaration decl;
  std::string error;
  EXPECT_TRUE(plughost::ParseDeclaration(declaration, &decl, &error)) << error;
  std::vector<std::string> names;
  for (const plughost::Parameter& p : decl.parameters) names.push_back(p.name);
  return names;
}

const fs::path kReference = fs::path(PLUGHOST_SOURCE_DIR) / "docs" / "methods.md";

// The parameter is a deliverable's name, used both to load the plug-in and to select its entries
// in the reference.
class MethodReference : public ::testing::TestWithParam<const char*> {};

TEST_P(MethodReference, NamesWhatTheDeliverableRegisters) {
  const std::string deliverable = GetParam();
  const std::vector<ReferenceEntry> entries = plughost::ParseReference(ReadText(kReference.string()));
  simhost::Host& host = simhost::TheHost();
  // The host is reached by reference and used by each instance of this test, so it is reset first
  // to keep an earlier deliverable's registrations out of the count.
  host.Reset();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(deliverable, &error)) << error;

  std::set<std::string> registered, documented;
  for (const simhost::Host::Method& m : host.Methods()) {
    registered.insert(m.Name());
    const ReferenceEntry* e = plughost::FindReference(entries, deliverable, m.Name());
    // A missing entry is not reported here. Its name is already in the registered set and will be
    // absent from the documented one, so the comparison at the end fails and shows it.
    if (!e) continue;
    EXPECT_FALSE(e->isClass) << m.Name();
    EXPECT_EQ(e->declaration, m.declaration) << "the reference quotes the declaration exactly";
    EXPECT_EQ(Names(e->parameters), ParameterNames(m.declaration)) << m.Name() << ": one row per parameter, in order";
    EXPECT_FALSE(e->summary.empty()) << m.Name();
  }
  for (const simhost::Host::Class& c : host.Classes()) {
    registered.insert(c.name);
    const ReferenceEntry* e = plughost::FindReference(entries, deliverable, c.name);
    if (!e) continue;
    EXPECT_TRUE(e->isClass) << c.name;
    // This stops the test rather than noting a failure, because the next lines read the first
    // method. The property count below is asserted for the same reason, before both lists are
    // indexed together.
    ASSERT_EQ(c.methods.size(), 1u) << "a class registers its constructor only";
    EXPECT_EQ(e->declaration, c.methods[0].declaration);
    EXPECT_EQ(Names(e->parameters), ParameterNames(c.methods[0].declaration)) << c.name << " constructor";
    ASSERT_EQ(e->properties.size(), c.properties.size()) << c.name << " properties";
    for (size_t i = 0; i < c.properties.size(); ++i) {
      EXPECT_EQ(e->properties[i].name, c.properties[i].name);
      EXPECT_EQ(e->properties[i].type, c.properties[i].type) << c.properties[i].name;
    }
  }
  // The reference covers several deliverables, so only this one's entries are taken. They come
  // from the document alone, which lets the comparison also catch an entry for something no longer
  // registered.
  for (const ReferenceEntry& e : entries)
    if (e.deliverable == deliverable) documented.insert(e.name);
  EXPECT_EQ(documented, registered) << "methods and classes of " << deliverable;
}

INSTANTIATE_TEST_SUITE_P(Deliverables, MethodReference, ::testing::Values("Foldwick", "Swivane", "Huemark"));

// Every method has its picture, and every picture in docs/pictures is shown.
TEST(MethodReferencePictures, EachMethodShowsAPictureThatIsThere) {
  const std::string text = ReadText(kReference.string());
  std::set<std::string> shown;
  // The group captures the path without its quotes, in the form "pictures/name", which the stored
  // names are given below so that the two sets can be compared.
  const std::regex img("<img src=\"(pictures/[^\"]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), img); it != std::sregex_iterator(); ++it)
    shown.insert((*it)[1].str());
  std::set<std::string> stored;
  for (const fs::directory_entry& f : fs::directory_iterator(kReference.parent_path() / "pictures"))
    stored.insert("pictures/" + f.path().filename().string());
  // Equality works both ways: it fails for a picture shown but not stored and for one stored but
  // not shown. One shown twice counts once.
  EXPECT_EQ(shown, stored);
  for (const ReferenceEntry& e : plughost::ParseReference(text)) {
    if (e.isClass) continue;
    // The line break ends the name, so a method whose name begins another's does not match the
    // longer heading.
    const size_t at = text.find("### " + e.name + "\n");
    ASSERT_NE(at, std::string::npos) << e.name;
    const size_t next = text.find("\n### ", at + 1);
    // For the last entry no further heading is found and the length becomes huge; substr then
    // stops at the end of the text.
    EXPECT_NE(text.substr(at, next - at).find("<img src=\"pictures/"), std::string::npos)
        << e.name << " has no picture";
  }
}

// Rendered, the reference cuts no line off. Each line of a code block fits a
// narrow page (76 characters after the indent); longer commands are inline
// code, which wraps. A method's floating picture stands beside its
// description, after the declaration, not beside it.
TEST(MethodReferencePictures, NoLineIsCutAndNoPictureSqueezesADeclaration) {
  const std::string text = ReadText(kReference.string());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Four leading spaces mark a code block in Markdown. The size counts bytes, so a character
    // outside ASCII takes more than one of the 80.
    if (line.rfind("    ", 0) == 0) {
      EXPECT_LE(line.size(), 4u + 76u) << line;
    }
  }
  for (const ReferenceEntry& e : plughost::ParseReference(text)) {
    // Class headings carry the word "class" before the name, and this loop, unlike the one for
    // pictures, covers classes too.
    const size_t at = text.find("### " + (e.isClass ? "class " + e.name : e.name) + "\n");
    ASSERT_NE(at, std::string::npos) << e.name;
    const size_t declaration = text.find("\n    ", at);
    const size_t picture = text.find("<!-- picture ", at);
    const size_t next = text.find("\n### ", at + 1);
    // The search runs to the end of the document, so a picture past the next heading belongs to a
    // later entry and is ignored. Without any picture the position is npos, which is never below
    // the heading's, and the entry is skipped.
    if (picture < next) {
      EXPECT_GT(picture, declaration) << e.name << "'s picture stands beside its declaration";
    }
  }
}

}  // namespace
