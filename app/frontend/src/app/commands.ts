// Every command wrapper of the page, gathered. Each feature keeps its wrappers in its own `api.ts` (the
// ones the frame and several features share are in ./api): one wrapper per command, each sending
// exactly its argument record. Wire members are lower camel case; the few commands that take `args`
// get a record with snake-case members. A member documented "null" is always sent as JSON null; a
// member "absent when not given" is left out; a documented default is substituted when the caller
// gives nothing.
//
// It lives in the frame, which composes the features: the shared layers never reach into a feature,
// and the features import their own wrappers, not this file.
import * as shared from "../lib/api";
import * as settings from "../features/settings/api";
import * as instances from "../features/instances/api";
import * as content from "../features/instances/content/api";
import * as logs from "../features/logs/api";
import * as doctor from "../features/doctor/api";
import * as assistant from "../features/assistant/api";
import * as library from "../features/library/api";
import * as sync from "../features/sync/api";
import * as console from "../features/console/api";
import * as experiences from "../features/experiences/api";
import * as parties from "../features/parties/api";

export * from "../lib/api";
export * from "../features/settings/api";
export * from "../features/instances/api";
export * from "../features/instances/content/api";
export * from "../features/logs/api";
export * from "../features/doctor/api";
export * from "../features/assistant/api";
export * from "../features/library/api";
export * from "../features/sync/api";
export * from "../features/console/api";
export * from "../features/experiences/api";
export * from "../features/parties/api";

/** Every wrapper in one object, for callers that prefer `api.listProfiles()`. */
export const api = {
  ...shared,
  ...settings,
  ...instances,
  ...content,
  ...logs,
  ...doctor,
  ...assistant,
  ...library,
  ...sync,
  ...console,
  ...experiences,
  ...parties,
} as const;
