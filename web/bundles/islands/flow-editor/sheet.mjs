// The editor's own style rules, under its attribute: the canvas library's
// variables mapped to the page's tokens, the nodes, the connection handles
// (9 by 9 pixels, a 2-pixel border that turns to the accent on hover) and
// transitions cut short when the viewer asks for reduced motion. The build
// appends them to the canvas library's sheet as islands/flow-editor.css, since
// the pages' policy admits no inline style element.
import { THEME } from './catalogue.mjs';

export function editorSheet() {
  return `
[data-flow-editor]{--xy-background-color:${THEME.canvas};--xy-background-pattern-dots-color-default:${THEME.canvasGrid};
--xy-edge-stroke-default:${THEME.borderStrong};--xy-edge-stroke-width-default:1.5;--xy-edge-stroke-selected-default:${THEME.accent};
--xy-connectionline-stroke-default:${THEME.accent};--xy-handle-background-color-default:${THEME.surface};
--xy-handle-border-color-default:${THEME.borderStrong};--xy-controls-button-background-color-default:${THEME.surface};
--xy-controls-button-color-default:${THEME.text};--xy-controls-button-border-color-default:${THEME.border};
--xy-selection-background-color-default:${THEME.accentBg};--xy-selection-border-default:1px dashed ${THEME.accent};
--xy-minimap-background-color-default:${THEME.surface};--xy-edge-label-background-color-default:${THEME.surface};
--xy-edge-label-color-default:${THEME.textDim};display:flex;flex-direction:column;gap:8px;font-family:${THEME.font};color:${THEME.text}}
[data-flow-editor] .tfe-head{display:flex;gap:12px;align-items:baseline}
[data-flow-editor] .tfe-head__count{color:${THEME.textMuted};font-family:${THEME.mono};font-size:12px}
[data-flow-editor] .tfe-canvas{height:calc(100vh - 160px);min-height:420px;border:1px solid ${THEME.border};border-radius:${THEME.radiusLg};overflow:hidden}
[data-flow-editor] .tfe-error{color:${THEME.danger}}
[data-flow-editor] .tfe-node{display:flex;align-items:center;gap:8px;min-width:150px;padding:8px 10px;background:${THEME.node};border:1px solid;border-radius:${THEME.radiusLg};font-size:12px}
[data-flow-editor] .tfe-node__glyph{display:inline-flex;width:22px;height:22px;align-items:center;justify-content:center;border-radius:${THEME.radius}}
[data-flow-editor] .tfe-node__text{display:flex;flex-direction:column}
[data-flow-editor] .tfe-node__kind{color:${THEME.textMuted};font-size:11px}
[data-flow-editor] .react-flow__handle{width:9px;height:9px;border-width:2px}
[data-flow-editor] .react-flow__handle:hover{border-color:${THEME.accent}}
[data-flow-editor] .tfe-edge--session path{stroke-dasharray:5 4}
@media (prefers-reduced-motion: reduce){[data-flow-editor] *{transition-duration:0.01ms!important;animation-duration:0.01ms!important}}
`;
}
