// The flow editor's canvas script. The editor page links it (deferred) and
// hands it three values on #flow-editor-root: data-flow-id, data-api-base
// and data-assistant-workspace. Until the canvas editor is built into this
// file, the page shows its frame alone: the back line, and the noscript
// text for browsers without scripts.
