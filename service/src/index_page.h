#pragma once
// The service's web interface: who it is and what its output directory holds.

#include <filesystem>
#include <string>

namespace kestovar {

// An HTML page naming the service, its version and `output_dir`, and listing
// the entries of that directory as they are at the time of the call. Every
// name is escaped; a directory that cannot be read is said so on the page.
std::string render_index_page(const std::filesystem::path& output_dir);

}  // namespace kestovar
