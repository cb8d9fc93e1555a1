// The Experiences page: deep links carried through to a running game, the trust prompt, invite links
// that wait for a platform sign-in, and the receipts of card actions.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

const ACCOUNT = { id: "u1", email: "pat@example.com", display_name: "Pat", logged_in: true };
const MANIFEST = "https://packs.example/brambles/manifest.json";

const entry = (id, name, extra = {}) => ({
  experience_id: id,
  name,
  summary: null,
  loader: "fabric",
  mc_version: "1.21.4",
  revision_id: `${id}-r2`,
  mod_count: 3,
  total_bytes: 0,
  role: "",
  updated_at: "2026-12-01T00:00:00Z",
  installed_revision_id: null,
  profile_id: null,
  needs_update: false,
  ...extra,
});

/** Records every flow stage the card shows, from the moment it is called. */
async function watchStages(page) {
  await page.evaluate(() => {
    window.__stages = [];
    const note = () => {
      const stage = document.querySelector("[data-testid=flow-card]")?.getAttribute("data-stage") ?? null;
      if (stage && window.__stages.at(-1) !== stage) window.__stages.push(stage);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  return () => page.evaluate(() => window.__stages);
}

const receipts = async (torv) => (await torv.callsOf("report_experience_receipt")).map((c) => [c.args.experienceId, c.args.event]);

async function openExperiences(torv) {
  await torv.page.locator("nav").getByRole("button", { name: "Experiences" }).click();
}

describe("experiences: deep links", () => {
  // Each answer waits a little so that every stage is drawn before the next begins.
  const slow = (result) => ({ result, delayMs: 40 });
  const cases = [
    {
      name: "a trusted web manifest",
      link: { experience_id: null, invite_code: null, manifest_url: MANIFEST },
      answers: {
        check_web_experience_origin: slow({ host: "packs.example", trusted: true, default_trusted: false }),
        install_web_experience: slow({ experience_id: "web:brambles" }),
        list_experiences: slow([entry("web:brambles", "Brambles", { role: "web", origin: "packs.example", installed_revision_id: "x" })]),
      },
      stages: ["installing", "launching", "running"],
      played: "web:brambles",
      receipts: [],
    },
    {
      name: "an invite code",
      link: { experience_id: null, invite_code: "JOIN-42", manifest_url: null },
      answers: {
        redeem_experience_code: slow({ experience_id: "exp7" }),
        list_experiences: slow([entry("exp7", "Seven Isles", { installed_revision_id: "exp7-r2" })]),
      },
      stages: ["claiming", "launching", "running"],
      played: "exp7",
      receipts: [["exp7", "installed"], ["exp7", "launched"]],
    },
    {
      name: "an installed, current experience",
      link: { experience_id: "exp1", invite_code: null, manifest_url: null },
      answers: { list_experiences: slow([entry("exp1", "Harbor", { installed_revision_id: "exp1-r2" })]) },
      stages: ["preparing", "launching", "running"],
      played: "exp1",
      receipts: [["exp1", "launched"]],
    },
    {
      name: "an experience that needs an update",
      link: { experience_id: "exp2", invite_code: null, manifest_url: null },
      answers: {
        list_experiences: slow([entry("exp2", "Quarry", { installed_revision_id: "exp2-r1", needs_update: true })]),
        install_experience: slow({}),
      },
      stages: ["preparing", "installing", "launching", "running"],
      played: "exp2",
      installed: [{ experienceId: "exp2", revisionId: "exp2-r2" }],
      receipts: [["exp2", "installed"], ["exp2", "launched"]],
    },
  ];
  // One window for every kind: each link is a new deep link into the same page, after the last one ran.
  it("carries each kind of link through its stages", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_quillory_account: { result: ACCOUNT },
        list_experiences: { result: [] },
        play_experience: slow(null),
        report_experience_receipt: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openExperiences(torv);
      await page.getByTestId("experiences-page").waitFor();
      const stages = await watchStages(page);
      for (const c of cases) {
        for (const [cmd, answer] of Object.entries(c.answers)) await torv.setAnswer(cmd, answer);
        await torv.clearCalls();
        await page.evaluate(() => void (window.__stages = []));
        await torv.emitWhenHeard("experience-deep-link", c.link);
        await page.getByTestId("flow-text").getByText("Minecraft is running. Have fun!").waitFor();
        assert.deepEqual(await stages(), c.stages, c.name);
        assert.deepEqual((await torv.callsOf("play_experience")).map((x) => x.args), [{ experienceId: c.played, sessionAddress: null }], c.name);
        assert.deepEqual((await torv.callsOf("install_experience")).map((x) => x.args), c.installed ?? [], c.name);
        assert.deepEqual(await receipts(torv), c.receipts, c.name);
        assert.equal(await page.locator("main").getAttribute("data-pending-link"), null);
        if (c.name === "an invite code") await torv.screenshot("frontend-experiences-running.png");
        await page.getByRole("button", { name: "Dismiss" }).click();
        await page.getByTestId("flow-card").waitFor({ state: "detached" });
      }
    } finally {
      await torv.close();
    }
  });

  it("keeps an invite link waiting while signed out and starts it once signed in", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        login_quillory: { result: ACCOUNT },
        get_mod_library: { result: [] },
        list_experiences: { result: [entry("exp7", "Seven Isles", { installed_revision_id: "exp7-r2" })] },
        redeem_experience_code: { result: { experience_id: "exp7" } },
        play_experience: { result: null },
        report_experience_receipt: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await torv.emitWhenHeard("experience-deep-link", { experience_id: null, invite_code: "JOIN-42", manifest_url: null });
      await page.getByText("Sign in from the Accounts page to see your quillory.dev worlds alongside these.").waitFor();
      await page.locator("[data-experience=exp7]").waitFor();
      assert.equal((await torv.callsOf("redeem_experience_code")).length, 0);
      assert.equal(await page.locator("main").getAttribute("data-pending-link"), "yes");

      await page.locator("nav").getByRole("button", { name: "Accounts" }).click();
      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByRole("button", { name: "Sign In" }).waitFor({ state: "detached" });
      await openExperiences(torv);
      await page.getByText("Minecraft is running. Have fun!").waitFor();
      assert.deepEqual((await torv.callsOf("redeem_experience_code")).map((c) => c.args), [{ code: "JOIN-42" }]);
    } finally {
      await torv.close();
    }
  });
});

describe("experiences: trust prompt", () => {
  const link = { experience_id: null, invite_code: null, manifest_url: MANIFEST };
  // The same link arrives again for each answer: a new deep link is handled anew, even after a Cancel.
  it("asks about an unknown site: Cancel, Allow once, Always allow this site", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_experiences: { result: [] },
        check_web_experience_origin: { result: { host: "packs.example", trusted: false, default_trusted: false } },
        preview_web_experience: {
          result: { host: "packs.example", name: "Brambles", summary: "Thorny", loader: "fabric", mc_version: "1.21.4", mod_count: 1, total_bytes: 1073741824 },
        },
        trust_web_experience_origin: { result: null },
        install_web_experience: { result: { experience_id: "web:brambles" } },
        play_experience: { result: null },
        report_experience_receipt: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openExperiences(torv);
      for (const [button, expectInstall, expectTrust] of [
        ["Cancel", false, false],
        ["Allow once", true, false],
        ["Always allow this site", true, true],
      ]) {
        await torv.clearCalls();
        await torv.emitWhenHeard("experience-deep-link", { ...link });
        const dialog = page.getByRole("dialog", { name: "Allow this website to install an experience?" });
        await dialog.waitFor();
        assert.equal(await dialog.getByTestId("trust-preview").getByText(/^Minecraft/).textContent(), "Minecraft 1.21.4 · fabric · 1 file · 1.0 GB");
        if (button === "Cancel") await torv.screenshot("frontend-experiences-trust.png");
        await dialog.getByRole("button", { name: button, exact: true }).click();
        await dialog.waitFor({ state: "detached" });
        if (expectInstall) {
          await page.getByText("Minecraft is running. Have fun!").waitFor();
          await page.getByRole("button", { name: "Dismiss" }).click();
        }
        const installs = (await torv.callsOf("install_web_experience")).map((c) => c.args);
        assert.deepEqual(installs, expectInstall ? [{ manifestUrl: MANIFEST, approveOrigin: true }] : [], button);
        const order = (await torv.calls()).filter((c) => c.cmd === "trust_web_experience_origin" || c.cmd === "install_web_experience");
        assert.deepEqual(
          order.map((c) => c.cmd),
          expectTrust ? ["trust_web_experience_origin", "install_web_experience"] : installs.map(() => "install_web_experience"),
          button,
        );
        // Each link is asked about once (the approved run skips the check), and a web install sends no receipt.
        assert.equal((await torv.callsOf("check_web_experience_origin")).length, 1, button);
        assert.deepEqual(await receipts(torv), [], button);
      }
    } finally {
      await torv.close();
    }
  });
});

describe("experiences: cards", () => {
  it("sends receipts for card actions, but no launch receipt for a web experience", PAGE_TEST, async () => {
    const list = [
      entry("exp1", "Harbor", { installed_revision_id: "exp1-r2", role: "joined", total_bytes: 1 }),
      entry("web:b", "Brambles", { installed_revision_id: "x", role: "web", origin: "packs.example", total_bytes: 1073741824 }),
      entry("exp3", "Quarry", { mod_count: 0 }),
    ];
    const torv = await openTorv({
      answers: quietCore({
        get_quillory_account: { result: ACCOUNT },
        list_experiences: { result: list },
        play_experience: { result: null },
        install_experience: { result: null },
        report_experience_receipt: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openExperiences(torv);
      const card = (id) => page.locator(`[data-experience="${id}"]`);
      assert.equal(await card("exp1").getByTestId("experience-meta").textContent(), "3 mods · fabric 1.21.4 · 1 MB");
      assert.equal(await card("web:b").getByTestId("experience-meta").textContent(), "3 mods · fabric 1.21.4 · 1.0 GB");
      assert.equal(await card("exp3").getByTestId("experience-meta").textContent(), "fabric 1.21.4");
      assert.equal(await card("exp3").getByTestId("experience-tag").count(), 0);
      await card("web:b").getByRole("button", { name: "Play" }).click();
      await card("exp1").getByRole("button", { name: "Play" }).click();
      await card("exp3").getByRole("button", { name: "Install" }).click();
      await torv.waitForCall("report_experience_receipt", 2);
      await torv.waitForCall("list_experiences", 2);
      assert.deepEqual((await torv.callsOf("install_experience")).map((c) => c.args), [{ experienceId: "exp3", revisionId: null }]);
      assert.deepEqual(await receipts(torv), [["exp1", "launched"], ["exp3", "installed"]]);
    } finally {
      await torv.close();
    }
  });
});
