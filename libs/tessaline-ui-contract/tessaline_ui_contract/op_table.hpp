#pragma once

// The routed operations of the machine contract, in table order. This list is
// the one place the operations are written down: `Op`, its lookups, the port
// interface, the machine client and the relay router are all generated from it.
//
// X(Variant, method, "contract name", "/path", VERB)
//   Variant  the `Op` value (also its debug text)
//   method   the port operation of the same slot
//   name     what a machine's capabilities list names the operation by
//   path     relative to the contract base; never derived from the name
//   VERB     GET (request as the URL query) or POST (request as a JSON body)
#define TESSALINE_UI_OPS(X) \
  X(Capabilities, capabilities, "capabilities", "/capabilities", GET) \
  X(SessionsSummary, sessions_summary, "sessions.summary", "/sessions/summary", GET) \
  X(AccountsRead, accounts_read, "accounts.read", "/accounts/read", GET) \
  X(AccountsRefresh, accounts_refresh, "accounts.refresh", "/accounts/refresh", POST) \
  X(UsageReport, usage_report, "usage.report", "/usage/report", GET) \
  X(SessionsSetAccount, sessions_set_account, "sessions.set_account", "/sessions/set_account", POST) \
  X(PrefsRead, prefs_read, "prefs.read", "/prefs/read", GET) \
  X(PrefsWrite, prefs_write, "prefs.write", "/prefs/write", POST) \
  X(SessionsAccountEligibility, sessions_account_eligibility, "sessions.account_eligibility", "/sessions/account_eligibility", GET) \
  X(TagsRead, tags_read, "store/tags.read", "/tags/read", GET) \
  X(CompletionsRead, completions_read, "store/completions.read", "/completions/read", GET) \
  X(CommandsRead, commands_read, "store/commands.read", "/commands/read", GET) \
  X(SessionsRail, sessions_rail, "sessions/rail", "/sessions/rail", GET) \
  X(SessionsRegistry, sessions_registry, "sessions/registry", "/sessions/registry", GET) \
  X(SessionsCreate, sessions_create, "sessions/create", "/sessions/create", POST) \
  X(SessionsAdopt, sessions_adopt, "sessions/adopt", "/sessions/adopt", POST) \
  X(SessionsDiscover, sessions_discover, "sessions/discover", "/sessions/discover", GET) \
  X(SessionsDelete, sessions_delete, "sessions/delete", "/sessions/delete", POST) \
  X(SessionsWake, sessions_wake, "sessions/wake", "/sessions/wake", POST) \
  X(SessionsSleep, sessions_sleep, "sessions/sleep", "/sessions/sleep", POST) \
  X(SessionsFork, sessions_fork, "sessions/fork", "/sessions/fork", POST) \
  X(SessionsRename, sessions_rename, "sessions/rename", "/sessions/rename", POST) \
  X(SessionsCleanup, sessions_cleanup, "sessions/cleanup", "/sessions/cleanup", POST) \
  X(SessionsInfo, sessions_info, "sessions/info", "/sessions/info", GET) \
  X(SessionsChanges, sessions_changes, "sessions/changes", "/sessions/changes", GET) \
  X(SessionsRecap, sessions_recap, "sessions/recap", "/sessions/recap", GET) \
  X(SessionsSubagents, sessions_subagents, "sessions/subagents", "/sessions/subagents", GET) \
  X(SessionsGoal, sessions_goal, "sessions/goal", "/sessions/goal", GET) \
  X(VoiceAudioRead, voice_audio_read, "voice/audio.read", "/voice/audio/read", GET) \
  X(LiveEvents, live_events, "live/events", "/live/events", GET) \
  X(LivePrompt, live_prompt, "live/prompt", "/live/prompt", POST) \
  X(LiveInterrupt, live_interrupt, "live/interrupt", "/live/interrupt", POST) \
  X(LiveHeld, live_held, "live/held", "/live/held", GET) \
  X(LiveCurrent, live_current, "live/current", "/live/current", GET) \
  X(LivePermissions, live_permissions, "live/permissions", "/live/permissions", GET) \
  X(LiveAnswer, live_answer, "live/answer", "/live/answer", POST) \
  X(LiveCost, live_cost, "live/cost", "/live/cost", GET) \
  X(LiveContext, live_context, "live/context", "/live/context", GET) \
  X(LiveObserve, live_observe, "live/observe", "/live/observe", GET) \
  X(SessionsHead, sessions_head, "sessions/head", "/sessions/head", GET) \
  X(SessionsActivity, sessions_activity, "sessions/activity", "/sessions/activity", GET) \
  X(SessionsChangesDetail, sessions_changes_detail, "sessions/changes_detail", "/sessions/changes_detail", GET) \
  X(SessionsPrompts, sessions_prompts, "sessions/prompts", "/sessions/prompts", GET) \
  X(RecapSettingsRead, recap_settings_read, "settings/recap.read", "/settings/recap/read", GET) \
  X(RecapSettingsWrite, recap_settings_write, "settings/recap.write", "/settings/recap/write", POST) \
  X(SubagentTranscript, subagent_transcript, "sessions/subagent_transcript", "/sessions/subagent_transcript", GET) \
  X(SubagentEventFull, subagent_event_full, "sessions/subagent_event_full", "/sessions/subagent_event_full", GET) \
  X(SubagentImage, subagent_image, "sessions/subagent_image", "/sessions/subagent_image", GET) \
  X(LivePageEvents, live_page_events, "live/page_events", "/live/page_events", GET) \
  X(SessionsPin, sessions_pin, "sessions/pin", "/sessions/pin", POST) \
  X(SessionsTagsEdit, sessions_tags_edit, "sessions/tags.edit", "/sessions/tags.edit", POST) \
  X(SessionsForkTurns, sessions_fork_turns, "sessions/fork_turns", "/sessions/fork_turns", GET) \
  X(LiveHeldCancel, live_held_cancel, "live/held.cancel", "/live/held.cancel", POST) \
  X(AgentsRead, agents_read, "store/agents.read", "/agents/read", GET) \
  X(SettingsRead, settings_read, "settings/read", "/settings/read", GET) \
  X(SessionSettingsRead, session_settings_read, "sessions/settings.read", "/sessions/settings.read", GET) \
  X(SessionsCreateFacts, sessions_create_facts, "sessions/create_facts", "/sessions/create_facts", GET) \
  X(SchedulesList, schedules_list, "schedules/list", "/schedules/list", GET) \
  X(SchedulesRuns, schedules_runs, "schedules/runs", "/schedules/runs", GET) \
  X(SchedulesPreview, schedules_preview, "schedules/preview", "/schedules/preview", GET) \
  X(FlowsList, flows_list, "flows/list", "/flows/list", GET) \
  X(FlowsRead, flows_read, "flows/read", "/flows/read", GET) \
  X(FlowsRuns, flows_runs, "flows/runs", "/flows/runs", GET) \
  X(FlowRunRead, flow_run_read, "flows/run.read", "/flows/run.read", GET) \
  X(FlowRunEvents, flow_run_events, "flows/run.events", "/flows/run.events", GET) \
  X(SessionsSettingsSave, sessions_settings_save, "sessions/settings.save", "/sessions/settings.save", POST) \
  X(SessionsSleepAfter, sessions_sleep_after, "sessions/sleep_after", "/sessions/sleep_after", POST) \
  X(AgentsCreate, agents_create, "agents/create", "/agents/create", POST) \
  X(AgentsUpdate, agents_update, "agents/update", "/agents/update", POST) \
  X(AgentsDelete, agents_delete, "agents/delete", "/agents/delete", POST) \
  X(SettingsSave, settings_save, "settings/save", "/settings/save", POST) \
  X(FeaturesSave, features_save, "settings/features.save", "/settings/features.save", POST) \
  X(SchedulesCreate, schedules_create, "schedules/create", "/schedules/create", POST) \
  X(SchedulesToggle, schedules_toggle, "schedules/toggle", "/schedules/toggle", POST) \
  X(SchedulesTrigger, schedules_trigger, "schedules/trigger", "/schedules/trigger", POST) \
  X(SchedulesDelete, schedules_delete, "schedules/delete", "/schedules/delete", POST) \
  X(FlowsCreate, flows_create, "flows/create", "/flows/create", POST) \
  X(FlowsSave, flows_save, "flows/save", "/flows/save", POST) \
  X(FlowsCanvasSave, flows_canvas_save, "flows/canvas.save", "/flows/canvas.save", POST) \
  X(FlowsDelete, flows_delete, "flows/delete", "/flows/delete", POST) \
  X(FlowsRun, flows_run, "flows/run", "/flows/run", POST) \
  X(FlowsAbort, flows_abort, "flows/abort", "/flows/abort", POST) \
  X(AgentsModels, agents_models, "agents/models", "/agents/models", GET) \
  X(FlowEditorFacts, flow_editor_facts, "flows/editor.facts", "/flows/editor.facts", GET) \
  X(FlowQueueRead, flow_queue_read, "flows/queue.read", "/flows/queue.read", GET) \
  X(FlowRunDelete, flow_run_delete, "flows/run.delete", "/flows/run.delete", POST) \
  X(FlowRunStream, flow_run_stream, "flows/run.stream", "/flows/run.stream", GET) \
  X(FlowCanvasStream, flow_canvas_stream, "flows/canvas.stream", "/flows/canvas.stream", GET) \
  X(SessionsTranscript, sessions_transcript, "sessions/transcript", "/sessions/transcript", GET) \
  X(SessionsComposerFacts, sessions_composer_facts, "sessions/composer_facts", "/sessions/composer_facts", GET) \
  X(SessionsEventFull, sessions_event_full, "sessions/event_full", "/sessions/event_full", GET) \
  X(SessionsEventImage, sessions_event_image, "sessions/event_image", "/sessions/event_image", GET) \
  X(SessionsComposerSend, sessions_composer_send, "sessions/composer_send", "/sessions/composer_send", POST) \
  X(SessionsInterrupt, sessions_interrupt, "sessions/interrupt", "/sessions/interrupt", POST) \
  X(SessionsRawWindow, sessions_raw_window, "sessions/raw_window", "/sessions/raw_window", GET) \
  X(VoiceVoicesRead, voice_voices_read, "voice/voices.read", "/voice/voices/read", GET) \
  X(VoiceSynthesize, voice_synthesize, "voice/synthesize", "/voice/synthesize", POST) \
  X(SessionsSeen, sessions_seen, "sessions/seen", "/sessions/seen", POST) \
  X(SessionsWatch, sessions_watch, "sessions/watch", "/sessions/watch", GET) \
  X(SubscriptionsRead, subscriptions_read, "subscriptions/read", "/subscriptions/read", GET) \
  X(SubscriptionsAdd, subscriptions_add, "subscriptions/add", "/subscriptions/add", POST) \
  X(SubscriptionsRemove, subscriptions_remove, "subscriptions/remove", "/subscriptions/remove", POST) \
  X(BrowserLink, browser_link, "browser/link", "/browser/link", POST)
