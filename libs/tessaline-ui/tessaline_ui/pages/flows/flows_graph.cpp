// A flow's graph as inline SVG.

#include "tessaline_ui/pages/flows/flows_graph.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "markup/builder.hpp"

namespace tessaline_ui::pages::flows {

namespace {

using namespace markup::literals;

// Floor for the drawing's extent before margins: a lone node 0.5 wide gives a view 1 + 2 * 32 = 65
// wide.
constexpr double LEAST_SPAN = 1;
// Floor for how far an edge's control points stand from its ends. With ends 20 apart, half the
// distance is 10, so 40 is used and the curve still leaves and arrives horizontally.
constexpr double LEAST_REACH = 40;
constexpr double DOT_INSET_RIGHT = 14;
constexpr double DOT_INSET_TOP = 16;
constexpr double TEXT_INSET = 12;
constexpr double LABEL_BASELINE = 26;
constexpr double TYPE_BASELINE = 44;
constexpr double EDGE_LABEL_LIFT = 6;

// A box as drawn: non-finite coordinates count as 0, an unusable size as
// the default.
struct Box {
  double x;
  double y;
  double w;
  double h;
};

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// Width and height are judged separately, so a saved size of (-5, 90) is drawn 180 wide and 90
// high.
Box box_of(const Node& node) {
  Box box{finite_or(node.x, 0), finite_or(node.y, 0), DEFAULT_NODE_WIDTH, DEFAULT_NODE_HEIGHT};
  if (node.size) {
    const auto [w, h] = *node.size;
    if (std::isfinite(w) && w > 0) box.w = w;
    if (std::isfinite(h) && h > 0) box.h = h;
  }
  return box;
}

// A number written with `digits` fraction digits; a sum that overflowed is
// written as 0, and so is a value that rounds to a negative zero.
std::string fixed(double value, int digits) {
  if (!std::isfinite(value)) value = 0;
  std::string text = fmt::format("{:.{}f}", value, digits);
  // At 0 digits, -0.3 is formatted as "-0"; nothing but signs, zeros and points is left, so the
  // sign goes. "-0.5" at 1 digit holds a 5 and keeps its sign.
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// The shortest decimal form that reads back as the same value, without
// exponent ("180", "12.5", "-32").
std::string shortest(double value) {
  // The comparison with 0 also catches negative zero, which to_chars would write as "-0".
  if (!std::isfinite(value) || value == 0) return "0";
  // Large enough for any finite double without exponent: the greatest has 309 digits before the
  // point, and the smallest need fewer than 340 characters. to_chars writes no terminating zero,
  // so the string is built from the two pointers.
  char digits[400];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(digits, end);
}

}  // namespace

markup::Markup svg_dag(const Flow& flow) {
  if (flow.nodes.empty()) return empty_state("This flow has no nodes yet. Author it in the SPA editor.");

  // Runs parallel to flow.nodes: boxes[i] belongs to nodes[i], which the lookup table and the node
  // loop below rely on.
  std::vector<Box> boxes;
  boxes.reserve(flow.nodes.size());
  for (const Node& node : flow.nodes) boxes.push_back(box_of(node));

  // Seeded from the first box instead of 0, so a graph far from the origin is framed tightly.
  // front() is valid because an empty flow has already returned.
  double left = boxes.front().x;
  double top = boxes.front().y;
  double right = boxes.front().x + boxes.front().w;
  double bottom = boxes.front().y + boxes.front().h;
  for (const Box& b : boxes) {
    left = std::min(left, b.x);
    top = std::min(top, b.y);
    right = std::max(right, b.x + b.w);
    bottom = std::max(bottom, b.y + b.h);
  }
  // One default node at (100, 50) spans 180 by 64 and gives "68 18 244 128": the corner moves out
  // by 32 and each extent grows by 64.
  const std::string view_box = fixed(left - GRAPH_MARGIN, 0) + " " + fixed(top - GRAPH_MARGIN, 0) + " " +
                               fixed(std::max(right - left, LEAST_SPAN) + 2 * GRAPH_MARGIN, 0) + " " +
                               fixed(std::max(bottom - top, LEAST_SPAN) + 2 * GRAPH_MARGIN, 0);

  // Of two nodes with one id, edges attach to the later.
  std::unordered_map<std::string_view, const Box*> by_id;
  by_id.reserve(flow.nodes.size());
  // The keys view the ids inside flow and the values point into boxes, so neither vector may
  // change once this table is filled.
  for (std::size_t i = 0; i < flow.nodes.size(); ++i) by_id[flow.nodes[i].id] = &boxes[i];

  return markup::build([&](markup::Builder& b) {
    b.html(R"(<div class="flow-dag-wrap">)"_html);
    b.el("svg")
        .cls("flow-dag")
        .attr("viewBox", view_box)
        .attr("preserveAspectRatio", "xMidYMin meet")
        .attr("role", "img")
        .attr("aria-label", fmt::format("Flow graph: {} nodes, {} edges", flow.nodes.size(), flow.edges.size()))
        .body([&] {
          // Edges come before nodes because SVG paints in document order, so boxes cover the lines
          // that pass beneath them.
          for (const Edge& edge : flow.edges) {
            const auto from = by_id.find(edge.source);
            const auto to = by_id.find(edge.target);
            // An edge naming an unknown node is left out of the picture, though the label above
            // still counts it.
            if (from == by_id.end() || to == by_id.end()) continue;
            const Box& s = *from->second;
            const Box& t = *to->second;
            const double x1 = s.x + s.w;
            const double y1 = s.y + s.h / 2;
            const double x2 = t.x;
            const double y2 = t.y + t.h / 2;
            // From a default node at (0, 0) to one at (300, 100), the curve runs from (180, 32) to
            // (300, 132). Half of 120 is 60, so both control points have x = 240, one at each
            // end's height.
            const double reach = std::max(std::abs(x2 - x1) / 2, LEAST_REACH);
            b.el("path")
                .cls("flow-edge")
                .cls_if(edge.edge_type == "session", "flow-edge--session")
                .attr("d",
                      "M " + fixed(x1, 1) + "," + fixed(y1, 1) + " C " + fixed(x1 + reach, 1) + "," + fixed(y1, 1) +
                          " " + fixed(x2 - reach, 1) + "," + fixed(y2, 1) + " " + fixed(x2, 1) + "," + fixed(y2, 1))
                .end();
            // The label is centred on the midpoint between the two ends and lifted clear of the
            // line; for the curve from (180, 32) to (300, 132) that is (240, 76).
            if (edge.source_handle) {
              b.el("text")
                  .cls("flow-edge__label")
                  .attr("x", fixed((x1 + x2) / 2, 1))
                  .attr("y", fixed((y1 + y2) / 2 - EDGE_LABEL_LIFT, 1))
                  .attr("text-anchor", "middle")
                  .text(*edge.source_handle);
            }
          }
          for (std::size_t i = 0; i < flow.nodes.size(); ++i) {
            const Node& node = flow.nodes[i];
            const Box& box = boxes[i];
            const std::string_view kind = category(node.node_type).value_or("none");
            b.el("g").cls("flow-node").cls(std::string("flow-node--").append(kind)).body([&] {
              b.el("title").text(node.node_key + " (" + std::string(kind) + ")");
              // Box geometry is written unrounded, unlike the edges with their one fraction digit.
              // A sum that overflowed comes out as "0", so no "inf" reaches an attribute.
              b.el("rect")
                  .attr("x", shortest(box.x))
                  .attr("y", shortest(box.y))
                  .attr("width", shortest(box.w))
                  .attr("height", shortest(box.h))
                  .attr("rx", "8")
                  .end();
              // Measured from the right edge, so the dot follows the width: a default node at (0,
              // 0) has it at (166, 16).
              b.el("circle")
                  .attr("cx", shortest(box.x + box.w - DOT_INSET_RIGHT))
                  .attr("cy", shortest(box.y + DOT_INSET_TOP))
                  .attr("r", "3")
                  .end();
              b.el("text")
                  .cls("flow-node__label")
                  .attr("x", shortest(box.x + TEXT_INSET))
                  .attr("y", shortest(box.y + LABEL_BASELINE))
                  .text(node.label);
              b.el("text")
                  .cls("flow-node__type")
                  .attr("x", shortest(box.x + TEXT_INSET))
                  .attr("y", shortest(box.y + TYPE_BASELINE))
                  .text(node.node_type);
            });
          }
        });
    // Closes the wrapper opened as literal markup before the svg element; the two literals have to
    // stay paired.
    b.html("</div>"_html);
  });
}

}  // namespace tessaline_ui::pages::flows
