// The assistant's commands.
import { invoke } from "../../lib/ipc";

export const getQuilloryAccessToken = () => invoke<string | null>("get_quillory_access_token");
