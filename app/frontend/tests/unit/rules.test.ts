// The pure rules of the frame and pages: texts, parsing and the Doctor card's choices.
import { describe, expect, it } from "vitest";
import { errorText, formatKilobytes, formatMegabytes, initials, splitTag, stripErrorPrefix } from "../../src/lib/format";
import { headUrl } from "../../src/lib/config";
import {
  formFromProfile,
  lastPlayedText,
  leadingInt,
  loaderLabel,
  overridesFromForm,
  playTimeText,
} from "../../src/features/instances/profileText";
import {
  accountSignature,
  hiddenCount,
  moreIssuesText,
  primaryAction,
  shownChecks,
} from "../../src/features/doctor/doctor";
import { appendLines, lineColour } from "../../src/features/console/ServerConsole";
import { matchesDevLogin } from "../../src/app/App";
import { keepIfSame } from "../../src/lib/same";
import { logSide, sideLabels } from "../../src/features/logs/logSide";
import { showsRawText, worldPushFailure } from "../../src/lib/runFailure";
import type { DoctorCheck, DoctorReport } from "../../src/features/doctor/types";
import type { Profile } from "../../src/lib/types";

describe("initials", () => {
  it.each([
    ["   ", "MC"],
    ["", "MC"],
    ["my cool pack", "MC"],
    ["alpha", "A"],
    ["  zeta   omega  ", "ZO"],
    ["éclair tart", "ÉT"],
  ])("%j gives %j", (name, expected) => expect(initials(name)).toBe(expected));
});

describe("account name tags", () => {
  it.each([
    ["Builder#1234", { base: "Builder", digits: "1234" }],
    ["a#b#0001", { base: "a#b", digits: "0001" }],
    ["Builder#123", null],
    ["Builder#12345", null],
    ["#1234", null],
  ])("%j", (name, expected) => expect(splitTag(name)).toEqual(expected));
});

describe("sizes", () => {
  it.each([
    [1024, "1.0 GB"],
    [1023, "1023 MB"],
    [10.5, "11 MB"],
    [4096 + 512, "4.5 GB"],
  ])("formatMegabytes(%d) = %j", (mb, text) => expect(formatMegabytes(mb)).toBe(text));
  it.each([
    [0, "0.0 KB"],
    [512, "0.5 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5120.0 KB"],
  ])("formatKilobytes(%d) = %j", (bytes, text) => expect(formatKilobytes(bytes)).toBe(text));
});

describe("error texts", () => {
  it("keeps a string, strips a leading Error: and its blanks", () => {
    expect(errorText("Command x not found")).toBe("Command x not found");
    expect(stripErrorPrefix("Error:   Username must be 3-16 characters")).toBe("Username must be 3-16 characters");
    expect(stripErrorPrefix("Not an Error: here")).toBe("Not an Error: here");
    expect(stripErrorPrefix("Error: ")).toBe("");
  });
});

describe("player heads", () => {
  it("asks the heads host for the id without dashes at the size", () => {
    expect(headUrl("069a79f4-44e9-4726-a5be-fca90e38aaf5", 40)).toBe(
      "https://mc-heads.net/avatar/069a79f444e94726a5befca90e38aaf5/40",
    );
  });
});

describe("instance texts", () => {
  it.each([
    [0, null],
    [59, null],
    [61, "1m played"],
    [3600, "1h 0m played"],
    [3600 * 26 + 59 * 60 + 59, "26h 59m played"],
  ])("play time of %d s", (secs, text) => expect(playTimeText(secs)).toBe(text));

  it("never played when the moment is missing or zero", () => {
    expect(lastPlayedText(null)).toBe("Never played");
    expect(lastPlayedText(0)).toBe("Never played");
    expect(lastPlayedText(1765550100)).not.toBe("Never played");
  });

  it("labels unknown loaders as Vanilla", () => {
    expect(loaderLabel("neoforge")).toBe("NeoForge");
    expect(loaderLabel("quilt")).toBe("Vanilla");
  });

  it.each([
    ["2048", 2048],
    ["2048MB", 2048],
    ["  4096 ", 4096],
    ["1.5", 1],
    ["-12x", -12],
    ["+8", 8],
    ["abc", null],
    ["", null],
    ["   ", null],
    ["MB2048", null],
  ])("leading whole number of %j", (text, n) => expect(leadingInt(text)).toBe(n));

  it("sends blanks as null and never sends fullscreen false", () => {
    const form = {
      memory: "abc",
      javaPath: "  ",
      javaArgs: " -Xss2m ",
      envVars: "",
      width: "1280px",
      height: "",
      fullscreen: false,
    };
    expect(overridesFromForm(form)).toEqual({
      memory_mb: null,
      window_width: 1280,
      window_height: null,
      java_args: "-Xss2m",
      env_vars: null,
      java_path: null,
      fullscreen: null,
    });
    expect(overridesFromForm({ ...form, fullscreen: true }).fullscreen).toBe(true);
  });

  it("fills the form from a profile", () => {
    const p = { memory_mb: 3072, java_path: null, java_args: "-Da=b", env_vars: null, window_width: null, window_height: 720, fullscreen: null } as unknown as Profile;
    expect(formFromProfile(p)).toEqual({
      memory: "3072",
      javaPath: "",
      javaArgs: "-Da=b",
      envVars: "",
      width: "",
      height: "720",
      fullscreen: false,
    });
  });
});

const check = (id: string, status: DoctorCheck["status"], action: DoctorCheck["action"] = null): DoctorCheck => ({
  id,
  label: id,
  status,
  summary: id,
  action,
});

describe("doctor card", () => {
  it("shows problems by severity in report order, at most three, and counts the rest", () => {
    const report: DoctorReport = {
      status: "error",
      summary: "",
      error_count: 1,
      warning_count: 5,
      checks: [
        check("w1", "warning"),
        check("r1", "ready"),
        check("w2", "warning", { kind: "open_settings", label: "Open" }),
        check("w3", "warning"),
        check("e1", "error", { kind: "install_java", label: "Install Java 21", java_major: 21 }),
        check("w4", "warning"),
        check("w5", "warning"),
      ],
    };
    const shown = shownChecks(report);
    expect(shown.map((c) => c.id)).toEqual(["e1", "w1", "w2"]);
    expect(hiddenCount(report, shown.length)).toBe(3);
    expect(moreIssuesText(3)).toBe("+3 more issues");
    expect(moreIssuesText(1)).toBe("+1 more issue");
    expect(primaryAction(report)?.java_major).toBe(21);
  });

  it("shows the first two checks when all are ready, and offers a warning's action when no error has one", () => {
    const ready: DoctorReport = {
      status: "ready",
      summary: "",
      error_count: 0,
      warning_count: 0,
      checks: [check("a", "ready"), check("b", "ready"), check("c", "ready")],
    };
    expect(shownChecks(ready).map((c) => c.id)).toEqual(["a", "b"]);
    expect(hiddenCount(ready, 2)).toBe(0);
    expect(shownChecks(null)).toEqual([]);
    const warn = { ...ready, checks: [check("e", "error"), check("w", "warning", { kind: "install_java", label: "x", java_major: 17 })] };
    expect(primaryAction(warn)?.java_major).toBe(17);
    expect(primaryAction(ready)).toBeNull();
  });

  it("signs the account list by id and active mark", () => {
    const a = [
      { uuid: "u1", username: "a", is_active: true, is_offline: true },
      { uuid: "u2", username: "b", is_active: false, is_offline: false },
    ];
    expect(accountSignature(a)).toBe("u1:true|u2:false");
    expect(accountSignature([])).toBe("");
  });
});

describe("server console", () => {
  it("keeps the last 500 lines", () => {
    const lines = Array.from({ length: 600 }, (_, i) => `line ${i + 1}`);
    const kept = appendLines([], lines);
    expect(kept.length).toBe(500);
    expect(kept[0]).toBe("line 101");
    expect(appendLines(kept, ["x"]).at(-1)).toBe("x");
  });

  it.each([
    ["> say ERROR", "text-torv-300"],
    ["[Server] ERROR boom WARN", "text-[#fca5a5]"],
    ["[Server] WARN slow", "text-[#fcd34d]"],
    ["Done (1.2s)!", "text-[#a3a3a3]"],
  ])("colours %j", (line, cls) => expect(lineColour(line)).toBe(cls));
});

describe("automatic developer sign-in match", () => {
  const account = { id: "dev_alice", email: "Alice@Example.com", display_name: "", logged_in: true };
  it.each([
    ["alice", true],
    ["bob", false],
    ["alice@example.com", true],
    ["ALICE@EXAMPLE.COM", true],
    ["bob@example.com", false],
  ])("%j", (name, matches) => expect(matchesDevLogin(account, name)).toBe(matches));
  it("no account never matches", () => expect(matchesDevLogin(null, "alice")).toBe(false));
});

describe("a repeated poll answer", () => {
  it.each([
    [[], [], true],
    [[{ id: "a", name: "One" }], [{ id: "a", name: "One" }], true],
    [[{ id: "a", name: "One" }], [{ id: "a", name: "Two" }], false],
    [["a"], ["a", "b"], false],
  ])("%j then %j keeps the first: %s", (before, next, kept) => {
    expect(keepIfSame<unknown>(before, next) === before).toBe(kept);
  });
});

describe("which game wrote a log", () => {
  it.each([
    ["/d/instances/i1/server/logs/latest.log", "server"],
    ["/d/instances/i1/.minecraft/logs/latest.log", "client"],
    ["/d/instances/i1/.minecraft/crash-reports/crash-2026.txt", "client"],
    ["C:\\d\\instances\\i1\\server\\logs\\debug.log", "server"],
    ["/d/profiles/p1/logs/latest.log", null],
    ["latest.log", null],
  ])("%s: %s", (path, side) => expect(logSide(path)).toBe(side));

  it("names the sides only in a list that mixes them", () => {
    const f = (path: string) => ({ path, name: "latest.log", size: 1, is_crash_report: false });
    const client = f("/i/.minecraft/logs/latest.log");
    const server = f("/i/server/logs/latest.log");
    expect(sideLabels([server, client])).toEqual(["server", "client"]);
    expect(sideLabels([client, f("/i/.minecraft/crash-reports/c.txt")])).toEqual([null, null]);
  });
});

describe("a run's failure as the page shows it", () => {
  it.each([
    [{ code: "unknown", raw: "MC version 1.21.1 not found" }, true],
    [{ code: "unknown", raw: "" }, false],
    [{ code: "minecraft_exited", raw: "Minecraft exited with exit code: 255" }, false],
    [{ raw: "no code at all" }, false],
  ])("%j shows its own text: %s", (fields, shown) =>
    expect(showsRawText({ title: "t", explanation: "e", ...fields })).toBe(shown),
  );

  it("tells a failed world push with the push's own text", () => {
    const failure = worldPushFailure({ world_id: "w1", phase: "error", message: "Platform error 500: down" });
    expect(failure.raw).toBe("Platform error 500: down");
    expect(showsRawText(failure)).toBe(true);
    expect(worldPushFailure({ world_id: "w1", phase: "error" }).raw).toBeNull();
  });
});
