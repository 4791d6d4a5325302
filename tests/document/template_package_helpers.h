// A stand-in for the program's template package, unpacked: an empty macro-enabled document with
// the template's eleven parts and its 645-byte document part header. The rebuild tests use it
// where the built template package is not at hand.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The bytes of the template document part before "<w:body>".
std::string templateDocumentHeader();

// Writes the eleven parts of the template package into `folder`.
void writeTemplateFolder(const std::filesystem::path& folder);

} // namespace testsupport
