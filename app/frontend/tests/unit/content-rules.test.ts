// The text and list rules of the instance Content tab and the Experiences page.
import { describe, expect, it } from "vitest";
import {
  compactCount,
  filterEntries,
  importNotice,
  installNotice,
  joinEntries,
  missingDependenciesText,
  sideText,
  sizeText,
  updateAllOutcome,
} from "../../src/features/instances/content/contentText";
import {
  experienceAction,
  formatPackSize,
  installStageText,
  progressPercent,
} from "../../src/features/experiences/experienceText";
import type { ExperienceInstallProgress } from "../../src/features/experiences/types";
import type { LocalModFile, ProfileModrinthMod } from "../../src/features/instances/content/types";

const remote = (name: string, extra: Partial<ProfileModrinthMod> = {}): ProfileModrinthMod => ({
  project_id: name.toLowerCase(),
  name,
  version_number: "1.0",
  file_name: `${name.toLowerCase()}.jar`,
  icon_url: null,
  enabled: true,
  ...extra,
});
const local = (name: string, fileName: string): LocalModFile => ({
  id: `l-${name}`,
  name,
  file_name: fileName,
  file_size: 10,
  enabled: true,
  source: "local",
});

describe("mod entries", () => {
  const entries = joinEntries([remote("Zeta"), remote("Sodium", { version_number: "0.6.0-BETA" })], [local("Sodium", "x.jar"), local("alpha", "LITHIUM-fork.jar")]);

  it("sorts by name and puts the catalogue mod first among equal names", () => {
    expect(entries.map((e) => `${e.name}:${e.source}`)).toEqual(["alpha:local", "Sodium:modrinth", "Sodium:local", "Zeta:modrinth"]);
  });

  it.each([
    ["", ["alpha", "Sodium", "Sodium", "Zeta"]],
    ["  SOD ", ["Sodium", "Sodium"]],
    ["lithium", ["alpha"]],
    ["beta", ["Sodium"]],
    ["nothing", []],
  ])("filter %j shows %j", (filter, names) => {
    expect(filterEntries(entries, filter).map((e) => e.name)).toEqual(names);
  });
});

describe("content texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [3_145_728, "3.0 MB"],
  ])("size of %d bytes is %j", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [999, "999"],
    [1234, "1.2K"],
    [5_600_000, "5.6M"],
  ])("compact count of %d is %j", (n, text) => expect(compactCount(n)).toBe(text));

  const failed = (name: string) => ({ project_id: name.toLowerCase(), name, error: "Download error: HTTP 503" });
  it.each([
    [[], [], null, null],
    [["Fabric API"], [], "Installed Mod Menu + 1 required dependency (Fabric API)", null],
    [[], [failed("Cloth Config")], null, "Installed Mod Menu, but its required dependency Cloth Config could not be installed"],
    [
      ["Fabric API"],
      [failed("Cloth Config"), failed("Zoom Lib")],
      "Installed Mod Menu + 1 required dependency (Fabric API)",
      "Installed Mod Menu, but its required dependencies Cloth Config, Zoom Lib could not be installed",
    ],
  ])("install with %j installed and %j missing says %j and %j", (names, missing, notice, error) => {
    expect(installNotice("Mod Menu", names)).toBe(notice);
    expect(missingDependenciesText("Mod Menu", missing)).toBe(error);
  });

  it.each([
    [["A"], "Added 1 mod from disk: A"],
    [["A", "B", "C"], "Added 3 mods from disk: A, B, C"],
    [["A", "B", "C", "D"], "Added 4 mods from disk"],
  ])("import of %j says %j", (names, text) => expect(importNotice(names)).toBe(text));

  it.each([
    [2, ["x"], { notice: "Updated 2 mods · 1 failed", error: null }],
    [1, [], { notice: "Updated 1 mod", error: null }],
    [0, ["a: gone", "b: gone"], { notice: null, error: "Updates failed for: a: gone, b: gone" }],
    [0, [], { notice: null, error: null }],
  ])("update-all of %d updated and %j failed", (updated, failed, outcome) => {
    expect(updateAllOutcome(updated, failed)).toEqual(outcome);
  });

  it.each([
    ["required", "Required"],
    ["client and server", "Client And Server"],
    [null, "unknown"],
  ])("side %j reads %j", (value, text) => expect(sideText(value)).toBe(text));
});

describe("experience texts", () => {
  it.each([
    [1, "1 MB"],
    [1_073_741_824, "1.0 GB"],
    [0, ""],
    [-5, ""],
    [null, ""],
    [1_572_864, "2 MB"],
  ])("pack size of %j is %j", (bytes, text) => expect(formatPackSize(bytes)).toBe(text));

  const progress = (stage: ExperienceInstallProgress["stage"], done = 0, total = 0): ExperienceInstallProgress => ({
    experience_id: "e",
    stage,
    message: null,
    bytes_done: done,
    bytes_total: total,
  });

  it.each([
    [null, "Downloading the pack..."],
    [progress("FetchingManifest"), "Fetching pack details..."],
    [progress("Verifying"), "Verifying files..."],
    [progress("Installing"), "Finishing install..."],
    [progress("Done"), "Downloading the pack..."],
    [progress({ Downloading: { index: 1 } }), "Downloading mods..."],
  ])("stage text of %j", (p, text) => expect(installStageText(p)).toBe(text));

  it.each([
    [progress("Installing", 5, 0), null],
    [progress("Installing", 1, 3), 33],
    [progress("Installing", 9, 3), 100],
  ])("percentage of %j", (p, percent) => expect(progressPercent(p)).toBe(percent));

  it.each([
    [{ installed_revision_id: null, needs_update: true }, "install"],
    [{ installed_revision_id: "", needs_update: false }, "install"],
    [{ installed_revision_id: "r1", needs_update: true }, "update"],
    [{ installed_revision_id: "r1", needs_update: false }, "play"],
  ])("action of %j is %j", (e, action) => expect(experienceAction(e)).toBe(action));
});
