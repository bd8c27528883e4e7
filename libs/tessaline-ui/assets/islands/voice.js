// The voice view: dictate with the browser's speech recognition, send the
// text to the session, and speak the last assistant reply through the
// machine's speech synthesis. Runs once per page.
(function () {
  "use strict";
  var island = document.querySelector("[data-voice-island]");
  if (!island) return;

  var channel = island.getAttribute("data-channel") || "";
  var baseMeta = document.querySelector('meta[name="tessaline-link-base"]');
  var linkBase = (baseMeta && baseMeta.getAttribute("content")) || "/ui";
  var apiRoot = linkBase === "/ui" ? "" : linkBase.replace(/\/+$/, "");
  var promptUrl =
    island.getAttribute("data-prompt-url") ||
    apiRoot + "/api/sessions/" + encodeURIComponent(channel) + "/prompt";

  function byId(id) { return document.getElementById(id); }
  var unsupported = byId("voice-unsupported");
  var recordBtn = byId("voice-record-btn");
  var statusEl = byId("voice-status");
  var transcript = byId("voice-transcript");
  var sendBtn = byId("voice-send-btn");
  var clearBtn = byId("voice-clear-btn");
  var selector = byId("voice-selector");
  var ttsStatus = byId("voice-tts-status");
  var audio = byId("voice-audio");
  var lastEl = byId("voice-last-response");
  var speakBtn = byId("voice-speak-btn");

  function setStatus(text) { if (statusEl) statusEl.textContent = text; }

  // A JSON media type: application/json, or application/…+json.
  var JSON_TYPE = /^application\/(?:[\w.-]+\+)?json\s*(?:;|$)/i;
  var NOT_SENT = "Not sent: your words are still here. Try again in a moment.";

  // What a prompt that was not sent says: the answer's own sentence for
  // the person when it has one, then that the words are kept.
  function notSent(type, body) {
    var read = null;
    if (JSON_TYPE.test(type)) {
      try {
        read = JSON.parse(body);
      } catch (e) {
        read = null;
      }
    }
    var error = read && typeof read === "object" ? read.error : null;
    var said = error && typeof error.message === "string" ? error.message.trim() : "";
    return said ? "Not sent: " + said + " Your words are still here." : NOT_SENT;
  }
  function setTts(text) { if (ttsStatus) ttsStatus.textContent = text; }

  // What a person can do about the refusals a recognizer reports.
  var NOT_ALLOWED =
    "This page may not use the microphone: allow it in the browser's settings for this site " +
    "(in the Tessaline window, in the system's privacy settings), then press Record again. " +
    "You can also type the prompt below.";
  var HELP = {
    "not-allowed": NOT_ALLOWED,
    "service-not-allowed": NOT_ALLOWED,
    "audio-capture": "No microphone was found: connect one, then press Record again, or type the prompt below.",
    "network": "The speech service could not be reached: try again later, or type the prompt below."
  };

  var Recognition = window.SpeechRecognition || window.webkitSpeechRecognition;
  var recognizer = null;
  var recording = false;
  var lease = null;
  var baseText = "";
  var leaseWarned = false;
  var playback = 0;
  var lastReply = "";

  function updateSend() {
    if (sendBtn && transcript) sendBtn.disabled = transcript.value.trim() === "";
  }

  function releaseLease() {
    var held = lease;
    lease = null;
    if (!held) return;
    try {
      if (typeof held.release === "function") held.release();
      else if (typeof held === "function") held();
    } catch (err) {
      console.warn("[voice] lease release failed", err);
    }
  }

  function idle() {
    recording = false;
    if (!recordBtn) return;
    recordBtn.classList.remove("voice-btn--recording");
    recordBtn.setAttribute("aria-pressed", "false");
    var label = recordBtn.querySelector(".voice-btn__label");
    if (label) label.textContent = "Record";
  }

  function dropRecognizer() {
    var r = recognizer;
    recognizer = null;
    if (r) {
      try { r.abort(); } catch (err) { /* already ended */ }
    }
  }

  function stopPlayback() {
    // Voids any speech still on its way; a held reply can be spoken again.
    playback += 1;
    if (speakBtn) speakBtn.disabled = !lastReply;
    if (audio) {
      try { audio.pause(); audio.currentTime = 0; } catch (err) { /* no source */ }
    }
  }

  function onRevoked(info) {
    dropRecognizer();
    stopPlayback();
    idle();
    releaseLease();
    setTts("");
    var reason = info && info.reason;
    var by = (info && info.by) || "";
    if (reason === "stopped") setStatus("Microphone stopped from the desktop.");
    else if (by) setStatus(by + " took the microphone.");
    else setStatus("Another session took the microphone.");
  }

  // The microphone lease is a courtesy to other sessions on this desktop:
  // when it cannot be had (no lease script, or its server does not answer),
  // recording goes on without one.
  function acquireLease() {
    var mic = window.MorvaneMic;
    if (!mic || typeof mic.acquire !== "function") {
      if (!leaseWarned) {
        leaseWarned = true;
        console.warn("[voice] MorvaneMic unavailable; continuing without a microphone lease");
      }
      return Promise.resolve(null);
    }
    try {
      return Promise.resolve(mic.acquire({ name: "Tessaline voice", detail: channel, onRevoked: onRevoked }))
        .catch(function (err) {
          console.warn("[voice] microphone lease refused; continuing without one", err);
          return null;
        });
    } catch (err) {
      console.warn("[voice] microphone lease refused; continuing without one", err);
      return Promise.resolve(null);
    }
  }

  function startRecording() {
    releaseLease();
    var r;
    try {
      r = new Recognition();
      r.continuous = true;
      r.interimResults = true;
      r.lang = navigator.language || "en-US";
    } catch (err) {
      console.warn("[voice] start failed", err);
      setStatus("Error: could not start recording");
      return;
    }
    recognizer = r;
    recording = true;
    r.onstart = function () {
      if (recognizer !== r) return;
      baseText = transcript ? transcript.value : "";
      if (baseText && !/ $/.test(baseText)) baseText += " ";
      if (recordBtn) {
        recordBtn.classList.add("voice-btn--recording");
        recordBtn.setAttribute("aria-pressed", "true");
        var label = recordBtn.querySelector(".voice-btn__label");
        if (label) label.textContent = "Stop";
      }
      setStatus("Listening…");
    };
    r.onresult = function (event) {
      if (recognizer !== r) return;
      var finals = "";
      var interim = "";
      for (var i = event.resultIndex; i < event.results.length; i++) {
        var result = event.results[i];
        var text = result[0] ? result[0].transcript : "";
        if (result.isFinal) finals += text;
        else interim += text;
      }
      if (finals) {
        baseText += finals;
        if (!/ $/.test(baseText)) baseText += " ";
      }
      if (transcript) transcript.value = baseText + interim.replace(/^\s+/, "");
      updateSend();
    };
    r.onerror = function (event) {
      if (recognizer !== r) return;
      dropRecognizer();
      releaseLease();
      idle();
      console.warn("[voice] recognition error", event && event.error);
      var name = (event && event.error) || "unknown";
      setStatus("Error: " + name + (HELP.hasOwnProperty(name) ? ". " + HELP[name] : ""));
    };
    r.onend = function () {
      if (recognizer !== r) return;
      recognizer = null;
      releaseLease();
      idle();
      setStatus("Ready");
    };
    acquireLease().then(function (held) {
      if (recognizer !== r || !recording) {
        if (held) { lease = held; releaseLease(); }
        return;
      }
      lease = held;
      try {
        r.start();
      } catch (err) {
        dropRecognizer();
        releaseLease();
        idle();
        console.warn("[voice] start failed", err);
        setStatus("Error: could not start recording");
      }
    });
  }

  function stopRecording() {
    var r = recognizer;
    if (r) {
      try { r.stop(); } catch (err) { /* already ended */ }
    }
    releaseLease();
    idle();
    setStatus("Ready");
  }

  if (!Recognition) {
    if (unsupported) unsupported.style.display = "";
    if (recordBtn) {
      recordBtn.disabled = true;
      recordBtn.title = "Speech recognition unavailable";
    }
  } else if (recordBtn) {
    recordBtn.addEventListener("click", function () {
      if (recording) stopRecording();
      else startRecording();
    });
  }

  if (transcript) transcript.addEventListener("input", updateSend);

  if (clearBtn) {
    clearBtn.addEventListener("click", function () {
      if (transcript) transcript.value = "";
      baseText = "";
      updateSend();
      if (transcript) transcript.focus();
    });
  }

  if (sendBtn) {
    sendBtn.addEventListener("click", function () {
      var text = transcript ? transcript.value.trim() : "";
      if (!text) return;
      var label = sendBtn.textContent;
      sendBtn.disabled = true;
      sendBtn.textContent = "Sending…";
      fetch(promptUrl, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ content: text }),
        credentials: "same-origin",
      }).then(function (response) {
        // Sent only when the answer is the prompt's JSON with a 2xx status:
        // a page drawn in its place sent nothing, whatever its status. The
        // words stay in the box to be sent again.
        var type = response.headers.get("content-type") || "";
        if (!response.ok || !JSON_TYPE.test(type)) {
          return response.text().then(function (body) {
            console.warn("[voice] prompt not sent", response.status, type);
            setStatus(notSent(type, body));
            sendBtn.textContent = label;
            sendBtn.disabled = false;
          });
        }
        setStatus("Sent");
        if (transcript) transcript.value = "";
        baseText = "";
        sendBtn.textContent = label;
        updateSend();
      }).catch(function (err) {
        console.error("[voice] prompt error", err);
        setStatus("Send error");
        sendBtn.textContent = label;
        sendBtn.disabled = false;
      });
    });
  }

  function option(value, text) {
    var o = document.createElement("option");
    o.value = value;
    o.textContent = text;
    return o;
  }

  function setReply(text) {
    lastReply = (text || "").trim();
    if (lastEl) {
      if (lastReply) {
        lastEl.textContent = lastReply;
      } else {
        lastEl.textContent = "";
        var waiting = document.createElement("span");
        waiting.className = "muted";
        waiting.textContent = "Waiting for assistant response…";
        lastEl.appendChild(waiting);
      }
    }
    if (speakBtn) speakBtn.disabled = !lastReply;
  }

  function loadVoices() {
    if (!selector) return;
    fetch(apiRoot + "/api/voices", { credentials: "same-origin" })
      .then(function (response) {
        if (!response.ok) throw new Error("status " + response.status);
        return response.json();
      })
      .then(function (body) {
        var voices = body && Array.isArray(body.voices) ? body.voices : [];
        selector.textContent = "";
        if (!voices.length) {
          selector.appendChild(option("", "No voices"));
          return;
        }
        selector.appendChild(option("", "Default voice"));
        voices.forEach(function (v) {
          var id = (v && v.voice_id) || "";
          var text = (v && v.name) || id;
          if (v && v.category) text += " · " + v.category;
          selector.appendChild(option(id, text));
        });
      })
      .catch(function (err) {
        console.warn("[voice] voices fetch failed", err);
        selector.textContent = "";
        selector.appendChild(option("", "TTS unavailable"));
        if (speakBtn) speakBtn.disabled = true;
      });
  }

  function speak(text) {
    if (!text || !audio) return;
    playback += 1;
    var attempt = playback;
    setTts("Synthesising…");
    if (speakBtn) speakBtn.disabled = true;
    var payload = { text: text };
    if (selector && selector.value) payload.voice_id = selector.value;
    function done() { if (speakBtn) speakBtn.disabled = !lastReply; }
    fetch(apiRoot + "/api/audio/synthesize", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
      credentials: "same-origin",
    }).then(function (response) {
      if (attempt !== playback) return;
      if (!response.ok) {
        return response.text().then(function (body) {
          if (attempt !== playback) return;
          console.error("[voice] synthesize failed", response.status, body);
          setTts("TTS failed");
          done();
        });
      }
      return response.json().then(function (body) {
        if (attempt !== playback) return;
        var data = body && body.audio_base64;
        if (!data) {
          setTts("TTS: empty response");
          done();
          return;
        }
        var type = (body && body.mime_type) || "audio/mpeg";
        audio.src = "data:" + type + ";base64," + data;
        audio.controls = true;
        audio.style.display = "block";
        var playing = audio.play();
        if (playing && typeof playing.then === "function") {
          playing.then(function () {
            if (attempt === playback) setTts("Playing");
          }, function () {
            if (attempt === playback) setTts("Ready (press play)");
          });
        } else {
          setTts("Playing");
        }
        done();
      });
    }).catch(function (err) {
      if (attempt !== playback) return;
      console.error("[voice] synth error", err);
      setTts("TTS error");
      done();
    });
  }

  if (speakBtn) speakBtn.addEventListener("click", function () { speak(lastReply); });

  // The assistant text of a JSON event object, or "".
  function jsonReply(value) {
    if (!value || typeof value !== "object") return "";
    if (value.type === "assistant" && value.message && Array.isArray(value.message.content)) {
      var parts = [];
      value.message.content.forEach(function (block) {
        if (block && block.type === "text" && typeof block.text === "string") parts.push(block.text);
      });
      return parts.join("\n");
    }
    if (typeof value.text === "string" && (value.role === "assistant" || value.type === "result")) return value.text;
    return "";
  }

  // The text of the last assistant row among rendered log rows, or "".
  function rowReply(html) {
    var holder = document.createElement("template");
    holder.innerHTML = html;
    var rows = holder.content.querySelectorAll("li.event--assistant");
    if (!rows.length) return "";
    var row = rows[rows.length - 1];
    var body = row.querySelector(".event__body--assistant") || row.querySelector(".event__body") || row;
    return body.textContent || "";
  }

  // The stream sends rendered log rows; a machine's raw stream may send
  // JSON events. Either kind of assistant reply becomes the last reply.
  document.body.addEventListener("htmx:sseMessage", function (event) {
    var detail = event.detail || {};
    var name = detail.type || detail.eventName;
    if (name !== "stream") return;
    var data = typeof detail.data === "string" ? detail.data : "";
    var text = "";
    var parsed;
    try { parsed = JSON.parse(data); } catch (err) { parsed = undefined; }
    if (parsed !== undefined) text = jsonReply(parsed);
    else text = rowReply(data);
    if (text && text.trim()) setReply(text);
  });

  window.addEventListener("pagehide", function () {
    dropRecognizer();
    releaseLease();
    idle();
    stopPlayback();
  });

  setReply("");
  setStatus(Recognition ? "Ready" : "Not supported");
  updateSend();
  loadVoices();
})();
