// The session stream's cursor and the reading of its refusals, apart from
// the page: where a stream that opens again resumes, the address it opens,
// how long it waits before the next try, and what a refusal asks of it.

export var RETRY_MIN_MS = 1000;
export var RETRY_MAX_MS = 30000;

// A decimal count, else null.
export function number(text) {
  return /^\d+$/.test(String(text || '')) ? parseInt(text, 10) : null;
}

// The transcript index a stream resumes from: past every row the page holds
// (their data-seq) and every row the stream sent (`seen`), and never below
// the boundary the page was drawn at (`floor`). A stream told that the
// transcript was rebuilt (`stale`) resumes from the boundary alone.
export function resumeIndex(floor, seqs, seen, stale) {
  if (stale) return floor;
  var best = floor;
  for (var i = 0; i < seqs.length; i++) {
    var seq = number(seqs[i]);
    if (seq !== null && seq + 1 > best) best = seq + 1;
  }
  if (seen !== null && seen + 1 > best) best = seen + 1;
  return best;
}

// The stream's address (path and query): the base with `after` (the last
// event id, on hosted pages that have one) or `since` (`sinceOf()`, the
// resume index) set, never appended. The page's turn count holds where the
// page was drawn: a stream that starts anywhere else, or after the page
// counted a turn (`drawnTurns`, the turn list's count, null without one),
// is not told it (its prompts come bare and the copy script matches them).
export function streamAddress(base, here, hostedPage, position, sinceOf, drawnTurns) {
  var url = new URL(base, here);
  url.searchParams.delete('after');
  url.searchParams.delete('since');
  var since = null;
  if (hostedPage && number(position) !== null) {
    url.searchParams.set('after', position);
  } else {
    since = sinceOf();
    url.searchParams.set('since', String(since));
  }
  var turns = url.searchParams.get('turns');
  if (since === null || turns === null || url.searchParams.get('turns_from') !== String(since) ||
      drawnTurns === null || drawnTurns !== turns) {
    url.searchParams.delete('turns');
    url.searchParams.delete('turns_from');
  }
  return url.pathname + url.search;
}

// The transcript index of the first row a stream event draws, else null.
export function rowSeq(data) {
  var match = /<li\b[^>]*\bdata-seq="(\d+)"/.exec(String(data || ''));
  return match ? parseInt(match[1], 10) : null;
}

// The wait after `delay`: doubled, up to the longest.
export function backoff(delay) {
  return Math.min(delay * 2, RETRY_MAX_MS);
}

var REPLACED = /stream_replaced|replaced by a newer view/;

// Whether the stream's words say a newer view of the machine took its place.
export function replaced(text) {
  return REPLACED.test(String(text || ''));
}

// What a refusal event says: its code ("resume_gap" for a gap in the
// resume, else the refusal's own, "refused" when it names none), its words
// for the person, and whether a newer view took the stream's place.
export function refusalOf(name, data) {
  var parsed = null;
  try {
    parsed = JSON.parse(data);
  } catch (e) {
    parsed = null;
  }
  var code = name === 'stream_resume_gap' ? 'resume_gap'
    : parsed && typeof parsed.code === 'string' ? parsed.code : 'refused';
  var human = parsed && typeof parsed.human === 'string' ? parsed.human : String(data || '');
  return { code: code, human: human, replaced: replaced(data) };
}
