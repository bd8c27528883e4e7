#pragma once

// The request and answer records of the port's operations, declared and not
// defined, so that a header can name the port (ui_port_decl.hpp) or a few of
// its records without reading every record family. A source that builds, reads
// or awaits a record includes the family that defines it (ops/sessions.hpp,
// ops/live.hpp, ...); ui_port.hpp includes every family.

namespace tessaline_ui_contract::ops::browser {
struct BrowserLink;
struct BrowserLinked;
}  // namespace tessaline_ui_contract::ops::browser

namespace tessaline_ui_contract::ops::flows {
struct FlowCreateRequest;
struct FlowDefinition;
struct FlowEditorFacts;
struct FlowEventsRead;
struct FlowRead;
struct FlowRunDetail;
struct FlowRunRead;
struct FlowRunsRead;
struct FlowsList;
}  // namespace tessaline_ui_contract::ops::flows

namespace tessaline_ui_contract::ops::live {
struct LiveAction;
struct LiveAnswer;
struct LiveContext;
struct LiveCost;
struct LiveCurrent;
class LiveEvents;
struct LiveHeld;
struct LivePermissions;
struct LivePrompt;
struct LiveResume;
struct LiveTarget;
struct ObserveResume;
}  // namespace tessaline_ui_contract::ops::live

namespace tessaline_ui_contract::ops::machine {
struct AgentModelsRead;
struct AgentReadRequest;
struct AgentWriteRequest;
struct AgentsRead;
struct CreateFactsRequest;
struct CronPreviewRequest;
struct DefaultsSaveRequest;
struct FeaturesSaveRequest;
struct FlowLaunchRequest;
struct FlowQueueRead;
struct FlowQueueRequest;
struct FlowRunTarget;
struct FlowSaveRequest;
struct MachineSettings;
struct MachineTarget;
struct NewSessionFacts;
struct ScheduleCreateRequest;
struct SessionSettingsRead;
struct SessionSettingsSaveRequest;
struct SessionSettingsWrite;
struct SessionSleepAfterRequest;
}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::schedules {
struct CronPreviewRead;
struct ScheduleRead;
struct ScheduleRunsRead;
struct ScheduleRunsRequest;
struct SchedulesList;
}  // namespace tessaline_ui_contract::ops::schedules

namespace tessaline_ui_contract::ops::sessions {
struct ComposerFacts;
struct ComposerSendRequest;
struct ForkTurnsRead;
struct HeldCancelRequest;
struct RawWindowRequest;
struct RecapSettings;
struct SaveRecapSettings;
struct SessionAction;
struct SessionActivity;
struct SessionAdoptRequest;
struct SessionChanges;
struct SessionCleanup;
struct SessionCleanupRequest;
struct SessionCreateRequest;
struct SessionDiscovery;
struct SessionEventRead;
struct SessionForkRequest;
struct SessionGoal;
struct SessionHead;
struct SessionImageRead;
struct SessionInfo;
struct SessionListRequest;
struct SessionPinRequest;
struct SessionPrompts;
struct SessionReadQuery;
struct SessionRecap;
struct SessionRenameRequest;
struct SessionRows;
struct SessionSeen;
struct SessionSubagents;
struct SessionTagsEditRequest;
struct SessionTarget;
struct SessionTranscript;
struct SessionTranscriptRequest;
struct SubagentEventRead;
struct SubagentImageRead;
struct SubagentTranscriptRead;
}  // namespace tessaline_ui_contract::ops::sessions

namespace tessaline_ui_contract::ops::slice {
struct AccountEligibility;
struct AccountEligibilityRequest;
struct AccountSet;
struct AccountsRead;
struct AccountsRefresh;
struct Capabilities;
struct Prefs;
struct Read;
struct SessionsSummary;
struct SetAccount;
struct SubscriptionAdd;
struct SubscriptionChange;
struct SubscriptionTarget;
struct SubscriptionsRead;
struct UsageReport;
struct WritePrefs;
}  // namespace tessaline_ui_contract::ops::slice

namespace tessaline_ui_contract::ops::store {
struct StoreCommands;
struct StoreCompletions;
struct StoreOptionalChannel;
struct StoreTags;
}  // namespace tessaline_ui_contract::ops::store

namespace tessaline_ui_contract::ops::voice {
struct VoiceAudio;
struct VoiceAudioRequest;
struct VoiceCatalog;
struct VoiceSynthesis;
struct VoiceSynthesizeRequest;
}  // namespace tessaline_ui_contract::ops::voice

// The one answer of the machine-level writes (ops/machine_writes.hpp).
namespace tessaline_ui_contract::ops::machine {
template <class Schedule, class Flow, class Run>
struct MachineMutationOf;
using MachineMutation = MachineMutationOf<schedules::ScheduleRead, flows::FlowDefinition, flows::FlowRunRead>;
}  // namespace tessaline_ui_contract::ops::machine
