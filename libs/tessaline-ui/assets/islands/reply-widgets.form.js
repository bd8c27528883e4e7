// The "form" reply widget: fields with a Send button and optional quick
// replies. The data reads "fields" (each "name", "label", "type" one of
// text, textarea, number, select, checkbox, email, url, date, tel,
// "required", "options", "placeholder", "defaultValue"), "actions"
// (buttons) and "submitLabel". At most 30 fields and 100 options a field.
// The message is the form text, always shown in full above Send as
// "Sends “…”": checkboxes read "Yes"/"No", dates are time words. A missing
// required field says "Fill in {labels} first."; a send carries `values`
// and locks the form, whose button then reads "Sent".
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_FIELDS = 30;
  var MAX_OPTIONS = 100;
  var MAX_INPUT = 20000;
  var TYPES = ['text', 'textarea', 'number', 'select', 'checkbox', 'email', 'url', 'date', 'tel'];

  host.define('form', function (kit) {
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    function words(v) {
      return typeof v === 'string' || typeof v === 'number' ? kit.cleanLine(v) : '';
    }

    // "A", "A and B", "A, B and C".
    function list(labels) {
      if (labels.length <= 1) return labels.join('');
      return labels.slice(0, -1).join(', ') + ' and ' + labels[labels.length - 1];
    }

    function readField(f, i) {
      if (!object(f)) kit.fail('field ' + (i + 1) + ' is not a field.', 'bad-field');
      var name = kit.cut(words(f.name), 200);
      var label = kit.cut(words(f.label), 200) || name;
      if (!label) kit.fail('field ' + (i + 1) + ' has no name.', 'bad-field');
      var type = words(f.type).toLowerCase();
      if (TYPES.indexOf(type) < 0) type = 'text';
      var options = [];
      var moreOptions = 0;
      if (type === 'select') {
        var raw = Array.isArray(f.options) ? f.options : [];
        if (raw.length === 0) kit.fail('field ' + (i + 1) + ' has no options.', 'bad-field');
        moreOptions = Math.max(0, raw.length - MAX_OPTIONS);
        raw.slice(0, MAX_OPTIONS).forEach(function (o, k) {
          var value = object(o) ? words(o.value !== undefined ? o.value : o.label) : words(o);
          var shown = object(o) ? words(o.label !== undefined ? o.label : o.value) : value;
          if (!shown) kit.fail('field ' + (i + 1) + ' has an option without a label (' + (k + 1) + ').', 'bad-field');
          options.push({ value: kit.cut(value || shown, 500), label: kit.cut(shown, 500) });
        });
      }
      return {
        name: name || label,
        label: label,
        type: type,
        required: f.required === true,
        options: options,
        moreOptions: moreOptions,
        placeholder: kit.cut(words(f.placeholder), 200),
        initial: f.defaultValue,
      };
    }

    return function (doc, data) {
      if (!object(data)) kit.fail('it has no fields.', 'no-fields');
      var title = typeof data.title === 'string' ? data.title : '';
      var rawFields = Array.isArray(data.fields) ? data.fields : [];
      var actions = null;
      if (Array.isArray(data.actions) && data.actions.length > 0) actions = kit.readButtons(data.actions);
      if (rawFields.length === 0 && !actions) kit.fail('it has no fields.', 'no-fields');
      var fields = rawFields.slice(0, MAX_FIELDS).map(readField);
      var submit = kit.cut(kit.cleanLine(data.submitLabel), 120) || 'Send';

      var wrap = kit.el(doc, 'div', 'kit-rw-form');
      var controls = [];
      fields.forEach(function (f, i) {
        var row = kit.el(doc, 'div', 'kit-rw-form-field' + (f.type === 'checkbox' ? ' kit-rw-form-field--check' : ''));
        var id = 'kit-rw-form-' + Math.random().toString(36).slice(2) + '-' + i;
        var labelNode = kit.el(doc, 'label', 'kit-rw-form-label', f.label + (f.required ? ' *' : ''));
        labelNode.htmlFor = id;
        var input;
        if (f.type === 'textarea') {
          input = doc.createElement('textarea');
          input.rows = 3;
        } else if (f.type === 'select') {
          input = doc.createElement('select');
          if (!f.required || f.initial === undefined) {
            var none = kit.el(doc, 'option', '', '');
            none.value = '';
            input.appendChild(none);
          }
          f.options.forEach(function (o) {
            var opt = kit.el(doc, 'option', '', o.label);
            opt.value = o.value;
            input.appendChild(opt);
          });
        } else {
          input = doc.createElement('input');
          input.type = f.type;
        }
        input.id = id;
        input.name = f.name;
        if (f.type !== 'checkbox' && f.type !== 'select') input.maxLength = MAX_INPUT;
        if (f.placeholder && f.type !== 'select' && f.type !== 'checkbox') input.placeholder = f.placeholder;
        if (f.required) input.setAttribute('aria-required', 'true');
        if (f.type === 'checkbox') {
          input.checked = f.initial === true || f.initial === 'true' || f.initial === 'yes';
        } else if (f.initial !== undefined && f.initial !== null) {
          var start = typeof f.initial === 'string' || typeof f.initial === 'number' ? kit.clean(String(f.initial)) : '';
          input.value = kit.cut(start, MAX_INPUT);
        }
        if (f.type === 'checkbox') {
          row.appendChild(input);
          row.appendChild(labelNode);
        } else {
          row.appendChild(labelNode);
          row.appendChild(input);
        }
        if (f.moreOptions > 0) {
          row.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(f.moreOptions) + ' more ' + kit.plural(f.moreOptions, 'option', 'options') + ' not shown.'));
        }
        controls.push({ field: f, input: input });
        wrap.appendChild(row);
      });
      if (rawFields.length > MAX_FIELDS) {
        var more = rawFields.length - MAX_FIELDS;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'field', 'fields') + ' not shown.'));
      }

      // What each field reads as in the message, and its value.
      function read(c) {
        if (c.field.type === 'checkbox') return { shown: c.input.checked ? 'Yes' : 'No', value: c.input.checked ? 'Yes' : 'No' };
        var value = kit.clean(c.input.value).trim();
        if (c.field.type === 'select') {
          var chosen = c.field.options.filter(function (o) {
            return o.value === c.input.value;
          })[0];
          return { shown: chosen ? chosen.label : '', value: chosen ? chosen.value : '' };
        }
        if (c.field.type === 'date' && value) return { shown: kit.when(value), value: value };
        return { shown: value, value: value };
      }

      function message() {
        return kit.formText(
          title,
          controls.map(function (c) {
            return { label: c.field.label, value: read(c).shown };
          }),
        );
      }

      if (controls.length > 0) {
        var preview = kit.el(doc, 'p', 'kit-rw-form-sends');
        var previewText = doc.createTextNode('');
        preview.appendChild(previewText);
        var problem = kit.el(doc, 'p', 'kit-rw-form-problem');
        problem.setAttribute('role', 'alert');
        problem.hidden = true;
        var button = kit.el(doc, 'button', 'kit-rw-button kit-rw-form-send', submit);
        button.type = 'button';
        var update = function () {
          previewText.data = 'Sends \u201C' + message() + '\u201D';
        };
        controls.forEach(function (c) {
          c.input.addEventListener('input', update);
          c.input.addEventListener('change', update);
        });
        update();
        button.addEventListener('click', function () {
          if (wrap.getAttribute('data-kit-rw-sent') === 'yes') return;
          var missing = controls
            .filter(function (c) {
              return c.field.required && c.field.type !== 'checkbox' && !read(c).value;
            })
            .map(function (c) {
              return c.field.label;
            });
          missing = missing.concat(uncheckedRequired(controls));
          if (missing.length > 0) {
            while (problem.firstChild) problem.removeChild(problem.firstChild);
            problem.appendChild(doc.createTextNode('Fill in ' + list(missing) + ' first.'));
            problem.hidden = false;
            return;
          }
          problem.hidden = true;
          var values = {};
          controls.forEach(function (c) {
            values[c.field.name] = read(c).value;
          });
          var text = message();
          wrap.setAttribute('data-kit-rw-sent', 'yes');
          controls.forEach(function (c) {
            c.input.disabled = true;
          });
          button.disabled = true;
          button.textContent = 'Sent';
          kit.send(button, { text: text, widget: 'form', mode: 'send', values: values });
        });
        wrap.appendChild(preview);
        wrap.appendChild(problem);
        wrap.appendChild(button);
      }
      if (actions) wrap.appendChild(kit.buttonRow(doc, actions, 'form'));
      return { body: wrap, title: title };
    };

    // A required checkbox must be ticked: the labels of those that are not.
    function uncheckedRequired(controls) {
      return controls
        .filter(function (c) {
          return c.field.required && c.field.type === 'checkbox' && !c.input.checked;
        })
        .map(function (c) {
          return c.field.label;
        });
    }
  });
})();
