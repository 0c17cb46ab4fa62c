/*
 * Builds the service's HTML index page. list_entries reads the output directory into entries
 * sorted by name, render_entries turns them into a list or a one-line message, and
 * render_index_page wraps that in a fixed page with the service name and version. Every text that
 * comes from outside the code, including file names and the error message, goes through
 * html_escape.
 */
#include "index_page.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "html_escape.h"
#include "service_contract.h"
#include "service_texts.h"

namespace kestovar {
namespace {

struct Entry {
  std::string name;
  bool directory = false;
  // Left empty for directories and for files whose size could not be read, so no size is shown for
  // them.
  std::optional<std::uintmax_t> size;  // regular files only
};

// Reads the directory without throwing: entries may vanish while we look.
std::vector<Entry> list_entries(const std::filesystem::path& dir, std::error_code& ec) {
  std::vector<Entry> entries;
  std::filesystem::directory_iterator it(dir, ec);
  // A failed increment sets ec and ends the loop, keeping the entries read so far; render_entries
  // then shows the error instead of them.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    Entry entry;
    entry.name = it->path().filename().native();
    std::error_code ignored;
    // A failure on one entry only leaves that field false, and the entry is still listed.
    entry.directory = it->is_directory(ignored);
    if (it->is_regular_file(ignored)) {
      const auto size = it->file_size(ignored);
      if (!ignored) entry.size = size;
    }
    entries.push_back(std::move(entry));
  }
  // Sorted by the byte order of the name, so "B" comes before "a".
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

std::string render_entries(const std::filesystem::path& output_dir) {
  std::error_code ec;
  const std::vector<Entry> entries = list_entries(output_dir, ec);
  if (ec) return "<p class=\"error\">The output directory cannot be read: " + html_escape(ec.message()) + "</p>\n";
  if (entries.empty()) return "<p>No files yet.</p>\n";
  std::string html = "<ul>\n";
  for (const Entry& entry : entries) {
    // A trailing slash marks directories, for example "docs/".
    html += "<li><span class=\"name\">" + html_escape(entry.name) + (entry.directory ? "/" : "") + "</span>";
    if (entry.size) html += " <span class=\"size\">" + std::to_string(*entry.size) + " bytes</span>";
    html += "</li>\n";
  }
  return html + "</ul>\n";
}

}  // namespace

std::string render_index_page(const std::filesystem::path& output_dir) {
  const std::string name = html_escape(text::kServiceName);
  const std::string version = html_escape(service_contract::kVersion);
  return "<!doctype html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + name + "</title>\n"
         "<style>\n"
         "body { font-family: system-ui, sans-serif; margin: 2rem; background: #0f172a; color: #e2e8f0; }\n"
         "code, .name { font-family: ui-monospace, monospace; }\n"
         ".size, .version { color: #94a3b8; }\n"
         ".error { color: #fca5a5; }\n"
         "</style>\n"
         "</head>\n"
         "<body>\n"
         "<h1>" + name + " <span class=\"version\">" + version + "</span></h1>\n"
         "<p>Output directory: <code>" + html_escape(output_dir.native()) + "</code></p>\n"
         "<h2>Files</h2>\n" +
         render_entries(output_dir) +
         "</body>\n"
         "</html>\n";
}

}  // namespace kestovar
