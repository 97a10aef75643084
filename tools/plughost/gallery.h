// plughost gallery: a tour of every method of every deliverable found beside
// the executable, rendered on a sample photograph into a folder of PNGs, a
// contact sheet and an index.html that gives the exact command behind each
// picture and the time its call took.
#pragma once

#include <string>
#include <vector>

namespace plughost {

// `args`: the words after "gallery". Returns the exit code; prints progress
// lines on stdout and problems on stderr.
int RunGallery(const std::vector<std::string>& args, const std::string& executable_path);

// plughost reference --out DIR: the built-in method reference as
// DIR/docs/methods.md, its commands written to run from DIR with this
// plughost and the deliverables there (as in the release zip), and the
// sample photograph, its licence and the inputs those commands read in
// DIR/inputs/. No method is called. Returns the exit code.
int WriteReferenceFolder(const std::vector<std::string>& args, const std::string& executable_path);

}  // namespace plughost
