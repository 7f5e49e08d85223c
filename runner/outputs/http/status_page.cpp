#include "runner/outputs/http/status_page.h"

// The files go into the read-only data as they are, at build time: the
// assembler's .incbin reads them (the paths come from runner/CMakeLists.txt,
// which makes this file depend on them).
#define ADW300_EMBED(symbol, path)                   \
  asm(".section .rodata\n"                           \
      ".balign 8\n"                                  \
      ".global " #symbol "_begin\n"                   \
      ".hidden " #symbol "_begin\n" #symbol "_begin:\n" \
      ".incbin \"" path "\"\n"                       \
      ".global " #symbol "_end\n"                     \
      ".hidden " #symbol "_end\n" #symbol "_end:\n"     \
      ".previous\n")

ADW300_EMBED(adw300_status_page, ADW300_STATUS_PAGE_PATH);
ADW300_EMBED(adw300_chart_js, ADW300_CHART_JS_PATH);

extern "C" const char adw300_status_page_begin[];
extern "C" const char adw300_status_page_end[];
extern "C" const char adw300_chart_js_begin[];
extern "C" const char adw300_chart_js_end[];

namespace runner {

std::string_view status_page_html() {
  return {adw300_status_page_begin, static_cast<std::size_t>(adw300_status_page_end - adw300_status_page_begin)};
}

std::string_view chart_js() {
  return {adw300_chart_js_begin, static_cast<std::size_t>(adw300_chart_js_end - adw300_chart_js_begin)};
}

}  // namespace runner
