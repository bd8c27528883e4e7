// The changes view: a link into the working-tree diff opens that file's
// row and every disclosure around it, then scrolls it to the top. The click
// is not cancelled, so the browser also moves to the fragment.

// The fragment of a link's address, else null.
export function fragmentOf(address) {
  var hash = String(address || '').indexOf('#');
  return hash >= 0 ? address.slice(hash + 1) : null;
}

function reveal(id) {
  if (!id) return;
  var el = document.getElementById(id);
  if (!el || !el.classList.contains('changes__file')) return;
  for (var node = el; node; node = node.parentElement) {
    if (node.tagName === 'DETAILS') node.open = true;
  }
  el.scrollIntoView({ block: 'start' });
}

export function wire() {
  document.addEventListener('click', function (event) {
    var link = event.target && event.target.closest ? event.target.closest('a[data-change-diff]') : null;
    if (!link) return;
    var id = fragmentOf(link.getAttribute('href') || '');
    if (id !== null) reveal(id);
  });

  if (location.hash.length > 1) reveal(location.hash.slice(1));
}
