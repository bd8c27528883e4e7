// What the page marks from the session rail: the open session's row drawn
// anew with other facts asks the head's cards again, and the rail asked to
// refresh at once after an action that changes it (rather than at its next
// poll).
import { permissionsChanged } from './permission-cards.mjs';

// Asks the rail to draw itself again now.
export function refreshRail() {
  var rail = document.getElementById('rail-groups');
  if (rail && window.htmx) window.htmx.trigger(rail, 'refreshRail');
}

// The rail: when the open session's row is drawn anew with other facts,
// in Needs you or in its group (a session that starts to wait moves from
// one to the other). The row shown first counts as the one drawn before.
var railRow;
// What the open session's row says: its version mark (else its text), and
// whether it stands in Needs you.
export function rowPrint(waits, version, text) {
  return (waits ? 'waits ' : '') + (version || text);
}

function selectedRowPrint() {
  var row = document.querySelector('.rail .rail-row--selected');
  if (!row) return null;
  return rowPrint(!!row.closest('#rail-needs-you'), row.getAttribute('data-rail-v'), row.textContent);
}
function keepRailRow() {
  railRow = selectedRowPrint();
}

export function wire() {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', keepRailRow);
  else keepRailRow();

  document.addEventListener('tessaline:pane-enter', keepRailRow);

  document.addEventListener('htmx:afterSettle', function (event) {
    if (!(event.target instanceof Element) || event.target.id !== 'rail-groups') return;
    var print = selectedRowPrint();
    if (print !== railRow) permissionsChanged();
    railRow = print;
  });
}
