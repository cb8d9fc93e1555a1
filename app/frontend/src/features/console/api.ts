// The server console's command.
import { invoke } from "../../lib/ipc";

export const sendServerCommand = (instanceId: string, command: string) =>
  invoke<null>("send_server_command", { instanceId, command });
