// The assistant's file tools: what the chat service is told about each, and how a call it makes becomes
// one of the core's `ozzle_tool_*` commands. The core does the sandboxing and enforces the limits.
import { invoke } from "../../lib/ipc";

/** The assistant's file tools: the tool name the chat service sends, and the command it runs. */
export const OZZLE_TOOL_COMMANDS = {
  read_file: "ozzle_tool_read_file",
  list_directory: "ozzle_tool_list_directory",
  find_files: "ozzle_tool_find_files",
  grep_files: "ozzle_tool_grep_files",
  write_file: "ozzle_tool_write_file",
  edit_file: "ozzle_tool_edit_file",
} as const;

export type ToolCategory = "read" | "mutating";

export interface ToolSchema {
  type: "function";
  function: {
    name: string;
    description: string;
    parameters: {
      type: "object";
      properties: Record<string, { type: "string"; description: string }>;
      required: string[];
    };
  };
}

export interface ToolDefinition {
  name: keyof typeof OZZLE_TOOL_COMMANDS;
  displayName: string;
  shortDescription: string;
  category: ToolCategory;
  schema: ToolSchema;
}

function schema(
  name: string,
  description: string,
  properties: Record<string, string>,
  required: string[],
): ToolSchema {
  return {
    type: "function",
    function: {
      name,
      description,
      parameters: {
        type: "object",
        properties: Object.fromEntries(
          Object.entries(properties).map(([key, text]) => [key, { type: "string" as const, description: text }]),
        ),
        required,
      },
    },
  };
}

export const TOOL_DEFINITIONS: readonly ToolDefinition[] = [
  {
    name: "read_file",
    displayName: "Read file",
    shortDescription: "Read a text file in the scoped directory.",
    category: "read",
    schema: schema(
      "read_file",
      'Read a UTF-8 text file inside the user\'s scoped directory. Path is relative to the sandbox root (e.g. "options.txt" or "mods/sodium.json"). Output is capped at 100 KiB.',
      { path: "File path relative to the sandbox root. No absolute paths, no ../" },
      ["path"],
    ),
  },
  {
    name: "list_directory",
    displayName: "List directory",
    shortDescription: "List immediate children of a directory.",
    category: "read",
    schema: schema(
      "list_directory",
      'List immediate children of a directory in the sandbox. Use "." for the root. Returns entries with name, is_dir, and size for files. Capped at 500 entries.',
      { path: 'Directory path relative to the sandbox root, or "." for root.' },
      ["path"],
    ),
  },
  {
    name: "find_files",
    displayName: "Find files",
    shortDescription: "Glob the sandbox for matching files.",
    category: "read",
    schema: schema(
      "find_files",
      "Find files matching a glob pattern under the sandbox root. Supports *, ?, **, and bracket character classes. Returns up to 500 matching relative paths.",
      { pattern: 'Glob pattern, e.g. "**/*.jar" or "config/*.json".' },
      ["pattern"],
    ),
  },
  {
    name: "grep_files",
    displayName: "Search file contents",
    shortDescription: "Search file contents in the sandbox with a regex.",
    category: "read",
    schema: schema(
      "grep_files",
      "Search file contents for a regex inside the sandbox. Returns matching lines with file path and line number. Capped at 200 matches; skips files >2 MiB and non-UTF-8 files.",
      {
        pattern: "Regular expression to search for.",
        path: "Optional subdirectory or file to search. Defaults to the entire sandbox.",
      },
      ["pattern"],
    ),
  },
  {
    name: "write_file",
    displayName: "Write file",
    shortDescription: "Create a new file or overwrite an existing one. Always asks before running.",
    category: "mutating",
    schema: schema(
      "write_file",
      "Write a UTF-8 text file inside the sandbox. Creates the file if missing, overwrites if it exists. Parent directory must exist. Refuses payloads >512 KiB. This is a write operation: it modifies the user's files.",
      {
        path: "Target file path relative to the sandbox root. No absolute paths, no ../",
        content: "Full file contents to write (UTF-8).",
      },
      ["path", "content"],
    ),
  },
  {
    name: "edit_file",
    displayName: "Edit file",
    shortDescription: "Surgically replace a unique substring in a file. Always asks before running.",
    category: "mutating",
    schema: schema(
      "edit_file",
      "Replace one exact occurrence of `old_str` with `new_str` in a file inside the sandbox. Refuses if `old_str` is missing or appears more than once — widen the anchor to disambiguate. Use this instead of write_file when you want a targeted change rather than a full rewrite.",
      {
        path: "File path relative to the sandbox root.",
        old_str: "The exact substring to replace. Must appear exactly once in the file.",
        new_str: "Replacement text. May be empty to delete.",
      },
      ["path", "old_str", "new_str"],
    ),
  },
];

export function findTool(name: string): ToolDefinition | undefined {
  return TOOL_DEFINITIONS.find((t) => t.name === name);
}

/**
 * Runs a call of a known tool in `workingDirectory`. Throws the text to report (bad arguments, or the
 * command's failure); resolves with the command's result.
 */
export async function invokeTool(tool: ToolDefinition, argumentsText: string, workingDirectory: string): Promise<unknown> {
  let parsed: unknown = {};
  if (argumentsText.trim() !== "") {
    try {
      parsed = JSON.parse(argumentsText);
    } catch (e) {
      throw "Failed to parse tool arguments as JSON: " + (e instanceof Error ? e.message : String(e));
    }
  }
  const given = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  const args: Record<string, unknown> = {};
  for (const key of tool.schema.function.parameters.required) {
    if (typeof given[key] !== "string") throw "Missing or non-string argument: " + key;
    args[key] = given[key];
  }
  if (tool.name === "grep_files") args.path = typeof given.path === "string" ? given.path : null;
  return invoke(OZZLE_TOOL_COMMANDS[tool.name], { workingDirectory, args });
}
