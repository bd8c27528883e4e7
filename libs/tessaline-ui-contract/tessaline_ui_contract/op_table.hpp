#pragma once

// The routed operations of the machine contract, in table order. This list is
// the one place the operations are written down: `Op`, its lookups, the port
// interface, the machine client and the relay router are all generated from it.
//
// X(Variant, method, "contract name", "/path", VERB, Request, Answer)
//   Variant  the `Op` value (also its debug text)
//   method   the port operation of the same slot
//   name     what a machine's capabilities list names the operation by
//   path     relative to the contract base; never derived from the name
//   VERB     GET (request as the URL query) or POST (request as a JSON body)
//   Request  the request record, relative to namespace tessaline_ui_contract
//   Answer   the answer record (LiveEvents for the six streams)
//
// Only the port's headers name the record types (ui_port_decl.hpp declares
// them, ui_port.hpp includes their families); `Op` and its lookups ignore
// those two columns and need no record header.
// The table is one operation a line, wider than the format's limit: the
// formatter leaves it as it is.
// clang-format off
#define TESSALINE_UI_OPS(X) \
  X(Capabilities, capabilities, "capabilities", "/capabilities", GET, ops::slice::Read, ops::slice::Capabilities) \
  X(SessionsSummary, sessions_summary, "sessions.summary", "/sessions/summary", GET, ops::slice::Read, ops::slice::SessionsSummary) \
  X(AccountsRead, accounts_read, "accounts.read", "/accounts/read", GET, ops::slice::Read, ops::slice::AccountsRead) \
  X(AccountsRefresh, accounts_refresh, "accounts.refresh", "/accounts/refresh", POST, ops::slice::Read, ops::slice::AccountsRefresh) \
  X(UsageReport, usage_report, "usage.report", "/usage/report", GET, ops::slice::Read, ops::slice::UsageReport) \
  X(SessionsSetAccount, sessions_set_account, "sessions.set_account", "/sessions/set_account", POST, ops::slice::SetAccount, ops::slice::AccountSet) \
  X(PrefsRead, prefs_read, "prefs.read", "/prefs/read", GET, ops::slice::Read, ops::slice::Prefs) \
  X(PrefsWrite, prefs_write, "prefs.write", "/prefs/write", POST, ops::slice::WritePrefs, ops::slice::Prefs) \
  X(SessionsAccountEligibility, sessions_account_eligibility, "sessions.account_eligibility", "/sessions/account_eligibility", GET, ops::slice::AccountEligibilityRequest, ops::slice::AccountEligibility) \
  X(TagsRead, tags_read, "store/tags.read", "/tags/read", GET, ops::slice::Read, ops::store::StoreTags) \
  X(CompletionsRead, completions_read, "store/completions.read", "/completions/read", GET, ops::store::StoreOptionalChannel, ops::store::StoreCompletions) \
  X(CommandsRead, commands_read, "store/commands.read", "/commands/read", GET, ops::store::StoreOptionalChannel, ops::store::StoreCommands) \
  X(SessionsRail, sessions_rail, "sessions/rail", "/sessions/rail", GET, ops::sessions::SessionListRequest, ops::sessions::SessionRows) \
  X(SessionsRegistry, sessions_registry, "sessions/registry", "/sessions/registry", GET, ops::sessions::SessionListRequest, ops::sessions::SessionRows) \
  X(SessionsCreate, sessions_create, "sessions/create", "/sessions/create", POST, ops::sessions::SessionCreateRequest, ops::sessions::SessionAction) \
  X(SessionsAdopt, sessions_adopt, "sessions/adopt", "/sessions/adopt", POST, ops::sessions::SessionAdoptRequest, ops::sessions::SessionAction) \
  X(SessionsDiscover, sessions_discover, "sessions/discover", "/sessions/discover", GET, ops::slice::Read, ops::sessions::SessionDiscovery) \
  X(SessionsDelete, sessions_delete, "sessions/delete", "/sessions/delete", POST, ops::sessions::SessionTarget, ops::sessions::SessionAction) \
  X(SessionsWake, sessions_wake, "sessions/wake", "/sessions/wake", POST, ops::sessions::SessionTarget, ops::sessions::SessionAction) \
  X(SessionsSleep, sessions_sleep, "sessions/sleep", "/sessions/sleep", POST, ops::sessions::SessionTarget, ops::sessions::SessionAction) \
  X(SessionsFork, sessions_fork, "sessions/fork", "/sessions/fork", POST, ops::sessions::SessionForkRequest, ops::sessions::SessionAction) \
  X(SessionsRename, sessions_rename, "sessions/rename", "/sessions/rename", POST, ops::sessions::SessionRenameRequest, ops::sessions::SessionAction) \
  X(SessionsCleanup, sessions_cleanup, "sessions/cleanup", "/sessions/cleanup", POST, ops::sessions::SessionCleanupRequest, ops::sessions::SessionCleanup) \
  X(SessionsInfo, sessions_info, "sessions/info", "/sessions/info", GET, ops::sessions::SessionTarget, ops::sessions::SessionInfo) \
  X(SessionsChanges, sessions_changes, "sessions/changes", "/sessions/changes", GET, ops::sessions::SessionTarget, ops::sessions::SessionChanges) \
  X(SessionsRecap, sessions_recap, "sessions/recap", "/sessions/recap", GET, ops::sessions::SessionTarget, ops::sessions::SessionRecap) \
  X(SessionsSubagents, sessions_subagents, "sessions/subagents", "/sessions/subagents", GET, ops::sessions::SessionTarget, ops::sessions::SessionSubagents) \
  X(SessionsGoal, sessions_goal, "sessions/goal", "/sessions/goal", GET, ops::sessions::SessionTarget, ops::sessions::SessionGoal) \
  X(VoiceAudioRead, voice_audio_read, "voice/audio.read", "/voice/audio/read", GET, ops::voice::VoiceAudioRequest, ops::voice::VoiceAudio) \
  X(LiveEvents, live_events, "live/events", "/live/events", GET, ops::live::LiveResume, ops::live::LiveEvents) \
  X(LivePrompt, live_prompt, "live/prompt", "/live/prompt", POST, ops::live::LivePrompt, ops::live::LiveAction) \
  X(LiveInterrupt, live_interrupt, "live/interrupt", "/live/interrupt", POST, ops::live::LiveTarget, ops::live::LiveAction) \
  X(LiveHeld, live_held, "live/held", "/live/held", GET, ops::live::LiveTarget, ops::live::LiveHeld) \
  X(LiveCurrent, live_current, "live/current", "/live/current", GET, ops::live::LiveTarget, ops::live::LiveCurrent) \
  X(LivePermissions, live_permissions, "live/permissions", "/live/permissions", GET, ops::live::LiveTarget, ops::live::LivePermissions) \
  X(LiveAnswer, live_answer, "live/answer", "/live/answer", POST, ops::live::LiveAnswer, ops::live::LiveAction) \
  X(LiveCost, live_cost, "live/cost", "/live/cost", GET, ops::live::LiveTarget, ops::live::LiveCost) \
  X(LiveContext, live_context, "live/context", "/live/context", GET, ops::live::LiveTarget, ops::live::LiveContext) \
  X(LiveObserve, live_observe, "live/observe", "/live/observe", GET, ops::live::ObserveResume, ops::live::LiveEvents) \
  X(SessionsHead, sessions_head, "sessions/head", "/sessions/head", GET, ops::sessions::SessionTarget, ops::sessions::SessionHead) \
  X(SessionsActivity, sessions_activity, "sessions/activity", "/sessions/activity", GET, ops::sessions::SessionTarget, ops::sessions::SessionActivity) \
  X(SessionsChangesDetail, sessions_changes_detail, "sessions/changes_detail", "/sessions/changes_detail", GET, ops::sessions::SessionTarget, ops::sessions::SessionChanges) \
  X(SessionsPrompts, sessions_prompts, "sessions/prompts", "/sessions/prompts", GET, ops::sessions::SessionTarget, ops::sessions::SessionPrompts) \
  X(RecapSettingsRead, recap_settings_read, "settings/recap.read", "/settings/recap/read", GET, ops::slice::Read, ops::sessions::RecapSettings) \
  X(RecapSettingsWrite, recap_settings_write, "settings/recap.write", "/settings/recap/write", POST, ops::sessions::SaveRecapSettings, ops::sessions::RecapSettings) \
  X(SubagentTranscript, subagent_transcript, "sessions/subagent_transcript", "/sessions/subagent_transcript", GET, ops::sessions::SessionReadQuery, ops::sessions::SubagentTranscriptRead) \
  X(SubagentEventFull, subagent_event_full, "sessions/subagent_event_full", "/sessions/subagent_event_full", GET, ops::sessions::SessionReadQuery, ops::sessions::SubagentEventRead) \
  X(SubagentImage, subagent_image, "sessions/subagent_image", "/sessions/subagent_image", GET, ops::sessions::SessionReadQuery, ops::sessions::SubagentImageRead) \
  X(LivePageEvents, live_page_events, "live/page_events", "/live/page_events", GET, ops::live::LiveResume, ops::live::LiveEvents) \
  X(SessionsPin, sessions_pin, "sessions/pin", "/sessions/pin", POST, ops::sessions::SessionPinRequest, ops::sessions::SessionAction) \
  X(SessionsTagsEdit, sessions_tags_edit, "sessions/tags.edit", "/sessions/tags.edit", POST, ops::sessions::SessionTagsEditRequest, ops::sessions::SessionAction) \
  X(SessionsForkTurns, sessions_fork_turns, "sessions/fork_turns", "/sessions/fork_turns", GET, ops::sessions::SessionTarget, ops::sessions::ForkTurnsRead) \
  X(LiveHeldCancel, live_held_cancel, "live/held.cancel", "/live/held.cancel", POST, ops::sessions::HeldCancelRequest, ops::sessions::SessionAction) \
  X(AgentsRead, agents_read, "store/agents.read", "/agents/read", GET, ops::machine::AgentReadRequest, ops::machine::AgentsRead) \
  X(SettingsRead, settings_read, "settings/read", "/settings/read", GET, ops::slice::Read, ops::machine::MachineSettings) \
  X(SessionSettingsRead, session_settings_read, "sessions/settings.read", "/sessions/settings.read", GET, ops::sessions::SessionTarget, ops::machine::SessionSettingsRead) \
  X(SessionsCreateFacts, sessions_create_facts, "sessions/create_facts", "/sessions/create_facts", GET, ops::machine::CreateFactsRequest, ops::machine::NewSessionFacts) \
  X(SchedulesList, schedules_list, "schedules/list", "/schedules/list", GET, ops::slice::Read, ops::schedules::SchedulesList) \
  X(SchedulesRuns, schedules_runs, "schedules/runs", "/schedules/runs", GET, ops::schedules::ScheduleRunsRequest, ops::schedules::ScheduleRunsRead) \
  X(SchedulesPreview, schedules_preview, "schedules/preview", "/schedules/preview", GET, ops::machine::CronPreviewRequest, ops::schedules::CronPreviewRead) \
  X(FlowsList, flows_list, "flows/list", "/flows/list", GET, ops::slice::Read, ops::flows::FlowsList) \
  X(FlowsRead, flows_read, "flows/read", "/flows/read", GET, ops::machine::MachineTarget, ops::flows::FlowRead) \
  X(FlowsRuns, flows_runs, "flows/runs", "/flows/runs", GET, ops::machine::MachineTarget, ops::flows::FlowRunsRead) \
  X(FlowRunRead, flow_run_read, "flows/run.read", "/flows/run.read", GET, ops::machine::FlowRunTarget, ops::flows::FlowRunDetail) \
  X(FlowRunEvents, flow_run_events, "flows/run.events", "/flows/run.events", GET, ops::machine::FlowRunTarget, ops::flows::FlowEventsRead) \
  X(SessionsSettingsSave, sessions_settings_save, "sessions/settings.save", "/sessions/settings.save", POST, ops::machine::SessionSettingsSaveRequest, ops::machine::SessionSettingsWrite) \
  X(SessionsSleepAfter, sessions_sleep_after, "sessions/sleep_after", "/sessions/sleep_after", POST, ops::machine::SessionSleepAfterRequest, ops::machine::SessionSettingsWrite) \
  X(AgentsCreate, agents_create, "agents/create", "/agents/create", POST, ops::machine::AgentWriteRequest, ops::machine::MachineMutation) \
  X(AgentsUpdate, agents_update, "agents/update", "/agents/update", POST, ops::machine::AgentWriteRequest, ops::machine::MachineMutation) \
  X(AgentsDelete, agents_delete, "agents/delete", "/agents/delete", POST, ops::machine::MachineTarget, ops::machine::MachineMutation) \
  X(SettingsSave, settings_save, "settings/save", "/settings/save", POST, ops::machine::DefaultsSaveRequest, ops::machine::MachineMutation) \
  X(FeaturesSave, features_save, "settings/features.save", "/settings/features.save", POST, ops::machine::FeaturesSaveRequest, ops::machine::MachineMutation) \
  X(SchedulesCreate, schedules_create, "schedules/create", "/schedules/create", POST, ops::machine::ScheduleCreateRequest, ops::machine::MachineMutation) \
  X(SchedulesToggle, schedules_toggle, "schedules/toggle", "/schedules/toggle", POST, ops::machine::MachineTarget, ops::machine::MachineMutation) \
  X(SchedulesTrigger, schedules_trigger, "schedules/trigger", "/schedules/trigger", POST, ops::machine::MachineTarget, ops::machine::MachineMutation) \
  X(SchedulesDelete, schedules_delete, "schedules/delete", "/schedules/delete", POST, ops::machine::MachineTarget, ops::machine::MachineMutation) \
  X(FlowsCreate, flows_create, "flows/create", "/flows/create", POST, ops::flows::FlowCreateRequest, ops::machine::MachineMutation) \
  X(FlowsSave, flows_save, "flows/save", "/flows/save", POST, ops::machine::FlowSaveRequest, ops::machine::MachineMutation) \
  X(FlowsCanvasSave, flows_canvas_save, "flows/canvas.save", "/flows/canvas.save", POST, ops::machine::FlowSaveRequest, ops::machine::MachineMutation) \
  X(FlowsDelete, flows_delete, "flows/delete", "/flows/delete", POST, ops::machine::MachineTarget, ops::machine::MachineMutation) \
  X(FlowsRun, flows_run, "flows/run", "/flows/run", POST, ops::machine::FlowLaunchRequest, ops::machine::MachineMutation) \
  X(FlowsAbort, flows_abort, "flows/abort", "/flows/abort", POST, ops::machine::FlowRunTarget, ops::machine::MachineMutation) \
  X(AgentsModels, agents_models, "agents/models", "/agents/models", GET, ops::machine::AgentReadRequest, ops::machine::AgentModelsRead) \
  X(FlowEditorFacts, flow_editor_facts, "flows/editor.facts", "/flows/editor.facts", GET, ops::machine::MachineTarget, ops::flows::FlowEditorFacts) \
  X(FlowQueueRead, flow_queue_read, "flows/queue.read", "/flows/queue.read", GET, ops::machine::FlowQueueRequest, ops::machine::FlowQueueRead) \
  X(FlowRunDelete, flow_run_delete, "flows/run.delete", "/flows/run.delete", POST, ops::machine::FlowRunTarget, ops::machine::MachineMutation) \
  X(FlowRunStream, flow_run_stream, "flows/run.stream", "/flows/run.stream", GET, ops::machine::FlowRunTarget, ops::live::LiveEvents) \
  X(FlowCanvasStream, flow_canvas_stream, "flows/canvas.stream", "/flows/canvas.stream", GET, ops::machine::MachineTarget, ops::live::LiveEvents) \
  X(SessionsTranscript, sessions_transcript, "sessions/transcript", "/sessions/transcript", GET, ops::sessions::SessionTranscriptRequest, ops::sessions::SessionTranscript) \
  X(SessionsComposerFacts, sessions_composer_facts, "sessions/composer_facts", "/sessions/composer_facts", GET, ops::sessions::SessionTarget, ops::sessions::ComposerFacts) \
  X(SessionsEventFull, sessions_event_full, "sessions/event_full", "/sessions/event_full", GET, ops::sessions::SessionReadQuery, ops::sessions::SessionEventRead) \
  X(SessionsEventImage, sessions_event_image, "sessions/event_image", "/sessions/event_image", GET, ops::sessions::SessionReadQuery, ops::sessions::SessionImageRead) \
  X(SessionsComposerSend, sessions_composer_send, "sessions/composer_send", "/sessions/composer_send", POST, ops::sessions::ComposerSendRequest, ops::sessions::SessionAction) \
  X(SessionsInterrupt, sessions_interrupt, "sessions/interrupt", "/sessions/interrupt", POST, ops::sessions::SessionTarget, ops::sessions::SessionAction) \
  X(SessionsRawWindow, sessions_raw_window, "sessions/raw_window", "/sessions/raw_window", GET, ops::sessions::RawWindowRequest, ops::sessions::SessionTranscript) \
  X(VoiceVoicesRead, voice_voices_read, "voice/voices.read", "/voice/voices/read", GET, ops::slice::Read, ops::voice::VoiceCatalog) \
  X(VoiceSynthesize, voice_synthesize, "voice/synthesize", "/voice/synthesize", POST, ops::voice::VoiceSynthesizeRequest, ops::voice::VoiceSynthesis) \
  X(SessionsSeen, sessions_seen, "sessions/seen", "/sessions/seen", POST, ops::sessions::SessionTarget, ops::sessions::SessionSeen) \
  X(SessionsWatch, sessions_watch, "sessions/watch", "/sessions/watch", GET, ops::slice::Read, ops::live::LiveEvents) \
  X(SubscriptionsRead, subscriptions_read, "subscriptions/read", "/subscriptions/read", GET, ops::slice::Read, ops::slice::SubscriptionsRead) \
  X(SubscriptionsAdd, subscriptions_add, "subscriptions/add", "/subscriptions/add", POST, ops::slice::SubscriptionAdd, ops::slice::SubscriptionChange) \
  X(SubscriptionsRemove, subscriptions_remove, "subscriptions/remove", "/subscriptions/remove", POST, ops::slice::SubscriptionTarget, ops::slice::SubscriptionChange) \
  X(BrowserLink, browser_link, "browser/link", "/browser/link", POST, ops::browser::BrowserLink, ops::browser::BrowserLinked)
// clang-format on
