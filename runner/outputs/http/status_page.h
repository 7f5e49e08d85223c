// GET / and GET /chart.js: the status page and Debian's Chart.js, both
// built into the runner, so the page needs nothing from the internet and the
// runner nothing beside it at run time.
#pragma once

#include <string_view>

namespace runner {

std::string_view status_page_html();  // runner/status_page/index.html
std::string_view chart_js();          // libjs-chart.js's chart.min.js

}  // namespace runner
