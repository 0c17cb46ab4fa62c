/*
 * Builds the page shown once the service has ended. The built-in markup's two placeholders are
 * filled with escaped text: how the service ended, and the restart address. The restart address
 * sits under the shell's own page scheme and ends in 32 random hex digits after the restart
 * prefix.
 */
#include "service_stopped.h"

#include <random>

#include "config.h"
#include "framework/text.h"
#include "kestovar_sidecar/forward.h"
#include "texts.h"

namespace plimsar {

std::string_view service_stopped_template();  // the page's markup, built in

namespace {

// Only the first occurrence is replaced; a placeholder missing from the markup leaves the page
// unchanged.
void replace_once(std::string& page, std::string_view placeholder, const std::string& value) {
  if (const auto at = page.find(placeholder); at != std::string::npos) page.replace(at, placeholder.size(), value);
}

}  // namespace

std::string service_stopped_text(const fw::Terminated& end) {
  return std::string(text::kServiceStoppedHeadline) + "\n\n" + std::string(text::kForwardExited) + end_text(end);
}

std::string service_stopped_page(const fw::Terminated& end, std::string_view restart_address) {
  std::string page(service_stopped_template());
  replace_once(page, "{{stopped}}", fw::html_text(service_stopped_text(end)));
  replace_once(page, "{{restart}}", fw::html_text(restart_address));
  return page;
}

std::string service_stopped_address() {
  return std::string(kPageScheme) + "://" + std::string(text::kServiceStoppedHost) + "/";
}

std::string new_restart_address() {
  // 128 bits from the kernel's generator.
  std::random_device kernel;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string address = service_stopped_address() + std::string(text::kRestartActionPrefix);
  // Four 32-bit draws, eight hex digits each, give 32 digits in all.
  for (int word = 0; word < 4; ++word) {
    const auto bits = static_cast<uint32_t>(kernel());
    // Shifting from 28 down to 0 writes the highest nibble first and keeps leading zeros, so
    // 0x0000abcd becomes "0000abcd".
    for (int shift = 28; shift >= 0; shift -= 4) address += kHex[(bits >> shift) & 0xF];
  }
  return address;
}

}  // namespace plimsar
