// The editor's own style rules, under its attribute: the canvas library's
// variables mapped to the page's tokens, the header, palette, cards,
// inspector, trace and assistant, the connection handles (9 by 9 pixels, a
// 2-pixel border that turns to the accent on hover) and transitions cut
// short when the viewer asks for reduced motion. The build appends them to
// the canvas library's sheet as islands/flow-editor.css, since the pages'
// policy admits no inline style element.
import { THEME, tint } from './catalogue.mjs';

// The editor's tokens point at the page's design tokens of the same part,
// so the editor follows the page's scheme and the organisation's look; a
// page without them leaves the tokens unset and the fallbacks apply.
const PAGE_TOKENS = [
  ['--vy-bg', 'var(--bg)'],
  ['--vy-surface', 'var(--surface)'],
  ['--vy-surface-hi', 'var(--surface-2)'],
  ['--vy-border', 'var(--line)'],
  ['--vy-border-strong', 'var(--line-strong)'],
  ['--vy-border-subtle', 'color-mix(in oklab, var(--line) 50%, transparent)'],
  ['--vy-text', 'var(--text)'],
  ['--vy-text-dim', 'var(--text-2)'],
  ['--vy-text-muted', 'var(--text-3)'],
  ['--vy-text-disabled', 'var(--text-4)'],
  ['--vy-accent', 'var(--accent)'],
  ['--vy-accent-hi', 'var(--accent-text)'],
  ['--vy-accent-bg', 'var(--accent-wash)'],
  ['--vy-on-accent', 'var(--on-accent)'],
  ['--vy-danger', 'var(--bad)'],
  ['--vy-danger-bg', 'color-mix(in oklab, var(--bad) 8%, transparent)'],
  ['--vy-success', 'var(--good)'],
  ['--vy-success-bg', 'color-mix(in oklab, var(--good) 10%, transparent)'],
  ['--vy-warn', 'var(--warn)'],
  ['--vy-warn-bg', 'color-mix(in oklab, var(--warn) 11%, transparent)'],
  ['--vy-info', 'var(--info)'],
  ['--vy-info-bg', 'color-mix(in oklab, var(--info) 9%, transparent)'],
  ['--vy-shadow', 'var(--shadow-1)'],
  ['--vy-shadow-lg', 'var(--shadow-3)'],
  ['--vy-font', 'var(--font-sans)'],
  ['--vy-font-mono', 'var(--font-mono)'],
  ['--vy-radius', 'var(--radius-s)'],
  ['--vy-radius-lg', 'var(--radius-m)'],
]
  .map(([name, value]) => `${name}:${value}`)
  .join(';');

export function editorSheet() {
  const T = THEME;
  return `
[data-flow-editor]{${PAGE_TOKENS}}
[data-flow-editor]{--xy-background-color:${T.canvas};--xy-background-pattern-dots-color-default:${T.canvasGrid};
--xy-edge-stroke-default:${T.borderStrong};--xy-edge-stroke-width-default:1.5;--xy-edge-stroke-selected-default:${T.accent};
--xy-connectionline-stroke-default:${T.accent};--xy-handle-background-color-default:${T.surface};
--xy-handle-border-color-default:${T.borderStrong};--xy-controls-button-background-color-default:${T.surface};
--xy-controls-button-background-color-hover-default:${T.surfaceHi};
--xy-controls-button-color-default:${T.text};--xy-controls-button-border-color-default:${T.border};
--xy-selection-background-color-default:${T.accentBg};--xy-selection-border-default:1px dashed ${T.accent};
--xy-minimap-background-color-default:${T.surface};--xy-edge-label-background-color-default:${T.surface};
--xy-edge-label-color-default:${T.textDim};display:flex;flex-direction:column;gap:8px;font-family:${T.font};color:${T.text};font-size:13px}
[data-flow-editor] .tfe-head{display:flex;gap:10px;align-items:center;min-height:36px}
[data-flow-editor] .tfe-head__title{flex:1;min-width:0}
[data-flow-editor] .tfe-head__name{font-size:14px;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
[data-flow-editor] .tfe-head__desc{font-size:11px;color:${T.textMuted};white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
[data-flow-editor] .tfe-head__error{color:${T.danger};font-size:12px;max-width:40%}
[data-flow-editor] .tfe-head__state{color:${T.textMuted};font-size:12px;white-space:nowrap}
[data-flow-editor] .tfe-head__state[data-flow-save-state="saved"]{color:${T.success}}
[data-flow-editor] .tfe-button{font:inherit;font-size:12px;padding:4px 10px;border:1px solid ${T.border};border-radius:${T.radius};background:${T.surface};color:${T.text};cursor:pointer}
[data-flow-editor] .tfe-button:hover{border-color:${T.borderStrong}}
[data-flow-editor] .tfe-button:disabled{opacity:.55;cursor:default}
[data-flow-editor] .tfe-button--primary{background:${T.accent};border-color:${T.accent};color:${T.onAccent}}
[data-flow-editor] .tfe-button--danger{color:${T.danger};border-color:${tint(T.danger, 45)};background:${T.dangerBg}}
[data-flow-editor] .tfe-button--warn{color:${T.warn};border-color:${tint(T.warn, 45)};background:${T.warnBg}}
[data-flow-editor] .tfe-icon{font:inherit;border:0;background:none;color:${T.textDim};cursor:pointer;padding:2px 6px}
[data-flow-editor] .tfe-row{display:flex;height:calc(100vh - 260px);min-height:460px;border:1px solid ${T.border};border-radius:${T.radiusLg};overflow:hidden;background:${T.surface}}
[data-flow-editor] .tfe-palette{width:168px;flex:none;overflow:auto;border-right:1px solid ${T.border};padding:8px;display:flex;flex-direction:column;gap:8px}
[data-flow-editor] .tfe-palette__group{display:flex;flex-direction:column;gap:1px}
[data-flow-editor] .tfe-palette__heading{font-size:10px;font-weight:600;text-transform:uppercase;letter-spacing:.06em;color:${T.textMuted};margin:2px 0 4px}
[data-flow-editor] .tfe-palette__item{display:flex;gap:8px;align-items:center;padding:4px 6px;border-radius:${T.radius};cursor:grab;font-size:12px}
[data-flow-editor] .tfe-palette__item:hover{background:${T.surfaceHi}}
[data-flow-editor] .tfe-canvas{position:relative;flex:1;min-width:0}
[data-flow-editor] .tfe-separator{width:6px;flex:none;cursor:col-resize;background:${T.border}}
[data-flow-editor] .tfe-separator:hover,[data-flow-editor] .tfe-separator:focus-visible{background:${T.accent};outline:none}
[data-flow-editor] .tfe-inspector{flex:none;display:flex;flex-direction:column;min-width:0;background:${T.surface}}
[data-flow-editor] .tfe-tabs{display:flex;border-bottom:1px solid ${T.border}}
[data-flow-editor] .tfe-tab{font:inherit;font-size:12px;flex:1;padding:8px 4px;border:0;border-bottom:2px solid transparent;background:none;color:${T.textDim};cursor:pointer}
[data-flow-editor] .tfe-tab[data-active="true"]{color:${T.accent};border-bottom-color:${T.accent}}
[data-flow-editor] .tfe-inspector__body{flex:1;overflow:auto;padding:10px;display:flex;flex-direction:column;gap:8px}
[data-flow-editor] .tfe-inspector__body>div{display:flex;flex-direction:column;gap:8px}
[data-flow-editor] .tfe-panel__heading{font-size:13px;margin:0}
[data-flow-editor] .tfe-panel__sub{font-size:12px;margin:8px 0 0;color:${T.textDim}}
[data-flow-editor] .tfe-panel__head{display:flex;justify-content:space-between;align-items:center;gap:8px}
[data-flow-editor] .tfe-field{display:flex;flex-direction:column;gap:3px}
[data-flow-editor] .tfe-field--check{flex-direction:row;align-items:center;gap:6px}
[data-flow-editor] .tfe-field__label{font-size:11px;font-weight:600;color:${T.textDim}}
[data-flow-editor] .tfe-field__hint{font-size:11px;color:${T.textMuted}}
[data-flow-editor] .tfe-field__error{font-size:11px;color:${T.danger}}
[data-flow-editor] .tfe-input{font:inherit;font-size:12px;padding:5px 7px;border:1px solid ${T.border};border-radius:${T.radius};background:${T.bg};color:${T.text};resize:vertical}
[data-flow-editor] .tfe-input:focus{outline:none;border-color:${T.accent}}
[data-flow-editor] .tfe-input--bad{border-color:${T.danger}}
[data-flow-editor] .tfe-mono{font-family:${T.mono};font-size:11px}
[data-flow-editor] .tfe-dim{color:${T.textMuted}}
[data-flow-editor] .tfe-note{color:${T.textMuted};margin:0}
[data-flow-editor] .tfe-error{color:${T.danger};margin:0}
[data-flow-editor] .tfe-warn{color:${T.warn};margin:0}
[data-flow-editor] .tfe-dot{display:inline-block;width:7px;height:7px;border-radius:50%;flex:none}
[data-flow-editor] .tfe-picker{max-height:200px;overflow:auto;border:1px solid ${T.border};border-radius:${T.radius};background:${T.surface};box-shadow:${T.shadow}}
[data-flow-editor] .tfe-picker__item{display:flex;justify-content:space-between;width:100%;font:inherit;font-size:12px;border:0;background:none;padding:4px 8px;cursor:pointer;color:${T.text}}
[data-flow-editor] .tfe-picker__item--chosen{background:${T.accentBg}}
[data-flow-editor] .tfe-counts{display:flex;gap:10px;font-size:12px}
[data-flow-editor] .tfe-output-row{border:1px solid ${T.borderSubtle};border-radius:${T.radius}}
[data-flow-editor] .tfe-output-row[data-selected="true"]{border-color:${T.accent}}
[data-flow-editor] .tfe-output-row__head{display:flex;gap:8px;align-items:center;width:100%;font:inherit;font-size:12px;border:0;background:none;padding:6px 8px;cursor:pointer;text-align:left;color:${T.text}}
[data-flow-editor] .tfe-output-row__name{flex:1;display:flex;flex-direction:column;min-width:0}
[data-flow-editor] .tfe-output-row__body{padding:0 8px 8px;display:flex;flex-direction:column;gap:6px}
[data-flow-editor] .tfe-box{margin:0;max-height:320px;overflow:auto;padding:6px 8px;background:${T.bg};border:1px solid ${T.borderSubtle};border-radius:${T.radius};white-space:pre-wrap;word-break:break-word;font-size:12px}
[data-flow-editor] .tfe-box--danger{color:${T.danger};background:${T.dangerBg};border-color:${tint(T.danger, 30)}}
[data-flow-editor] .tfe-box--prose{font-family:${T.font}}
[data-flow-editor] .tfe-artifact{display:flex;flex-direction:column;gap:3px}
[data-flow-editor] .tfe-artifact__title{font-size:11px;font-weight:600;color:${T.textDim}}
[data-flow-editor] .tfe-table{max-height:320px;overflow:auto}
[data-flow-editor] .tfe-table table{border-collapse:collapse;width:100%;font-size:12px}
[data-flow-editor] .tfe-table th{position:sticky;top:0;background:${T.surfaceHi};text-align:left}
[data-flow-editor] .tfe-table th,[data-flow-editor] .tfe-table td{padding:3px 6px;border-bottom:1px solid ${T.borderSubtle}}
[data-flow-editor] .tfe-table tbody tr:nth-child(even){background:${tint(T.surfaceHi, 60)}}
[data-flow-editor] .tfe-image{max-width:100%}
[data-flow-editor] .tfe-frame{width:100%;min-height:160px;border:1px solid ${T.borderSubtle};border-radius:${T.radius};background:#fff}
[data-flow-editor] .tfe-history-row{display:flex;gap:6px;align-items:center;padding:4px;border-radius:${T.radius}}
[data-flow-editor] .tfe-history-row--live{background:${T.accentBg}}
[data-flow-editor] .tfe-history-row__main{flex:1;display:flex;flex-direction:column;gap:2px;font:inherit;font-size:12px;border:0;background:none;text-align:left;cursor:pointer;color:${T.text}}
[data-flow-editor] .tfe-history-row__top{display:flex;gap:8px;align-items:center}
[data-flow-editor] .tfe-placeholder{height:28px;border-radius:${T.radius};background:${T.surfaceHi}}
[data-flow-editor] .tfe-queue-group__head{display:flex;gap:6px;align-items:center;font-weight:600;font-size:12px}
[data-flow-editor] .tfe-queue-item{padding:6px;border:1px solid ${T.borderSubtle};border-radius:${T.radius};display:flex;flex-direction:column;gap:4px}
[data-flow-editor] .tfe-chips{display:flex;gap:6px;align-items:center;flex-wrap:wrap}
[data-flow-editor] .tfe-chip{font-size:10px;padding:1px 6px;border-radius:999px;background:${T.surfaceHi};color:${T.textDim}}
[data-flow-editor] .tfe-node{display:flex;flex-direction:column;gap:2px;min-width:172px;padding:8px 10px;background:${T.node};border:1px solid;border-radius:${T.radiusLg};font-size:12px;color:${T.text}}
[data-flow-editor] .tfe-node__top{display:flex;gap:6px;align-items:center}
[data-flow-editor] .tfe-node__glyph{display:inline-flex;width:20px;height:20px;align-items:center;justify-content:center;border-radius:${T.radius};flex:none}
[data-flow-editor] .tfe-ico{display:block;width:14px;height:14px;stroke-width:1.6;stroke-linecap:round;stroke-linejoin:round}
[data-flow-editor] .tfe-ico--inline{display:inline-block;vertical-align:-2px;width:12px;height:12px}
[data-flow-editor] .tfe-node__kind{color:${T.textMuted};font-size:10px}
[data-flow-editor] .tfe-node__label{font-weight:600}
[data-flow-editor] .tfe-node__key{font-family:${T.mono};font-size:11px;color:${T.textDim}}
[data-flow-editor] .tfe-node__status{display:flex;gap:6px;align-items:center;font-size:11px}
[data-flow-editor] .tfe-node__error{font-size:11px;color:${T.danger};max-height:40px;overflow:hidden}
[data-flow-editor] .tfe-banner{position:absolute;top:10px;left:50%;transform:translateX(-50%);max-width:460px;z-index:5;padding:6px 10px;background:${T.surface};border:1px solid ${T.border};border-radius:${T.radiusLg};box-shadow:${T.shadowLg};font-size:12px}
[data-flow-editor] .tfe-legend{position:absolute;left:56px;bottom:12px;z-index:5;padding:6px 8px;background:${T.surface};border:1px solid ${T.border};border-radius:${T.radius};font-size:11px;display:flex;flex-direction:column;gap:3px}
[data-flow-editor] .tfe-legend__title{font-weight:600}
[data-flow-editor] .tfe-legend__row{display:flex;gap:6px;align-items:center}
[data-flow-editor] .tfe-legend__line{display:inline-block;width:18px;height:2px}
[data-flow-editor] .tfe-assistant-fab{position:absolute;right:12px;bottom:12px;z-index:5;box-shadow:${T.shadow}}
[data-flow-editor] .tfe-assistant{position:absolute;right:12px;bottom:12px;z-index:6;width:380px;height:min(70vh,calc(100% - 32px));display:flex}
[data-flow-editor] .tfe-assistant[hidden]{display:none}
[data-flow-editor] .tfe-assistant__body{flex:1;display:flex;flex-direction:column;gap:6px;padding:8px;background:${T.surface};border:1px solid ${T.border};border-radius:${T.radiusLg};box-shadow:${T.shadowLg}}
[data-flow-editor] .tfe-assistant__head{display:flex;gap:8px;align-items:center}
[data-flow-editor] .tfe-assistant__head .tfe-icon{margin-left:auto}
[data-flow-editor] .tfe-assistant__lines{flex:1;overflow:auto;display:flex;flex-direction:column;gap:6px}
[data-flow-editor] .tfe-assistant__line{padding:5px 8px;border-radius:${T.radiusLg};max-width:85%;white-space:pre-wrap}
[data-flow-editor] .tfe-assistant__line--user{align-self:flex-end;background:${T.accent};color:${T.onAccent}}
[data-flow-editor] .tfe-assistant__line--assistant{align-self:flex-start;background:${T.surfaceHi}}
[data-flow-editor] .tfe-assistant__tool{align-self:flex-start;font-family:${T.mono};font-size:11px;padding:2px 6px;border-radius:${T.radius};background:${T.infoBg};color:${T.info}}
[data-flow-editor] .tfe-assistant__form{display:flex;gap:6px;align-items:flex-end}
[data-flow-editor] .tfe-assistant__form textarea{flex:1}
[data-flow-editor] .tfe-trace__legend{display:flex;flex-wrap:wrap;gap:10px;font-size:11px}
[data-flow-editor] .tfe-trace__legend-item{display:flex;gap:4px;align-items:center}
[data-flow-editor] .tfe-trace__axis{position:relative;height:28px;border-bottom:1px solid ${T.border}}
[data-flow-editor] .tfe-trace__axis-label{position:absolute;top:6px;font-size:10px;color:${T.textMuted}}
[data-flow-editor] .tfe-trace__axis-label::after{content:"";position:absolute;left:50%;top:16px;height:6px;border-left:1px solid ${T.border}}
[data-flow-editor] .tfe-trace__lanes{position:relative;display:flex;flex-direction:column}
[data-flow-editor] .tfe-trace__levels{position:absolute;top:0;bottom:0;right:0;pointer-events:none}
[data-flow-editor] .tfe-trace__level{position:absolute;top:0;bottom:0;border-left:1px dashed ${T.border}}
[data-flow-editor] .tfe-trace__lane{display:flex;height:28px;align-items:center;border-bottom:1px solid ${T.borderSubtle}}
[data-flow-editor] .tfe-trace__lane-label{flex:none;display:flex;gap:4px;align-items:center;font-size:11px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
[data-flow-editor] .tfe-trace__track{position:relative;flex:1;height:100%}
[data-flow-editor] .tfe-trace__bar{position:absolute;top:6px;height:16px;border-radius:${T.radius};cursor:pointer;color:${T.onAccent};font-size:10px;line-height:16px;text-align:center;overflow:visible}
[data-flow-editor] .tfe-trace__bar--chosen{outline:2px solid ${T.accent};outline-offset:1px}
[data-flow-editor] .tfe-trace__bar--untimed{width:12px;height:12px;top:8px;border-radius:50%;opacity:.5}
[data-flow-editor] .tfe-trace__tick{position:absolute;top:0;bottom:0;width:2px}
[data-flow-editor] .tfe-trace__detail{display:flex;flex-direction:column;gap:3px;padding:8px;border:1px solid ${T.border};border-radius:${T.radius};font-size:12px}
[data-flow-editor] .tfe-trace__output{max-height:120px}
[data-flow-editor] .react-flow__handle{width:9px;height:9px;border-width:2px}
[data-flow-editor] .react-flow__handle:hover{border-color:${T.accent}}
@media (prefers-reduced-motion: reduce){[data-flow-editor] *{transition-duration:0.01ms!important;animation-duration:0.01ms!important}}
`;
}
