#pragma once

// A flow's graph drawn on the server as inline SVG: the layout the canvas
// editor saved, each node where its saved position puts it with its saved
// size, each edge one cubic curve from its source's right side to its
// target's left side. Nothing is laid out here, and the picture is static
// (no script, no link); assistive technology reads it as one image.

#include "markup/markup.hpp"
#include "tessaline_ui/pages/flows/flows_view.hpp"

namespace tessaline_ui::pages::flows {

// Size of a node without a usable saved size.
inline constexpr double DEFAULT_NODE_WIDTH = 180;
inline constexpr double DEFAULT_NODE_HEIGHT = 64;
// Space around the graph on every side.
inline constexpr double GRAPH_MARGIN = 32;

// The graph of `flow`, or the empty-state block when it has no nodes. Every
// text of the flow is escaped. Every node must have a category (the detail
// page refuses a flow before drawing otherwise); one without is drawn under
// the class "flow-node--none".
markup::Markup svg_dag(const Flow& flow);

}  // namespace tessaline_ui::pages::flows
