// Components drawn to markup: the texts and bounds they show for given state.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { UpdateToast } from "../../src/features/update/UpdateToast";
import { DeviceCodeDialog, OfflineAccountDialog } from "../../src/features/accounts/AccountDialogs";
import { SettingsSection } from "../../src/features/settings/SettingsSection";
import { titleCase } from "../../src/features/instances/profileText";

const noop = () => undefined;
const text = (html: string) => html.replace(/<[^>]+>/g, "");

describe("update toast", () => {
  const toast = (props: Partial<Parameters<typeof UpdateToast>[0]>) =>
    renderToStaticMarkup(
      <UpdateToast
        offer={{ available: true, current_version: "0.1.62", new_version: "0.2.0", notes: null, channel: "stable" }}
        installing={false}
        progress={null}
        error={null}
        onDismiss={noop}
        onInstall={noop}
        {...props}
      />,
    );

  it("names the offered version, or latest when there is none", () => {
    expect(text(toast({}))).toContain("Torv 0.2.0 is ready");
    expect(text(toast({}))).toContain("You are on 0.1.62.");
    const none = toast({ offer: { available: true, current_version: "0.1.62", new_version: null, notes: null, channel: "stable" } });
    expect(text(none)).toContain("Torv latest is ready");
  });

  it.each([
    [1, "4%"],
    [37.5, "37.5%"],
    [140, "100%"],
  ])("draws progress %d as %s while installing", (progress, width) => {
    const html = toast({ installing: true, progress });
    expect(html).toContain(`width:${width}`);
    expect(text(html)).toContain("Installing...");
  });

  it("draws no bar before a progress is known, and shows the error", () => {
    const html = toast({ installing: false, progress: null, error: "Signature check failed" });
    expect(html).not.toContain('data-testid="update-progress"');
    expect(text(html)).toContain("Signature check failed");
    expect(text(html)).toContain("Restart to update");
  });
});

describe("account dialogs", () => {
  it("shows the device code and where to enter it, but not the message", () => {
    const html = renderToStaticMarkup(
      <DeviceCodeDialog code={{ user_code: "ABCD-1234", verification_uri: "https://www.microsoft.com/link", message: "secret words" }} onCancel={noop} />,
    );
    expect(text(html)).toContain("ABCD-1234");
    expect(text(html)).toContain("At https://www.microsoft.com/link");
    expect(text(html)).toContain("Waiting for you to sign in...");
    expect(text(html)).not.toContain("secret words");
  });

  it("limits the name to 16 characters and allows Add only for a name while idle", () => {
    const dialog = (name: string, busy: boolean, error: string | null = null) =>
      renderToStaticMarkup(
        <OfflineAccountDialog name={name} onName={noop} error={error} busy={busy} onSubmit={noop} onClose={noop} />,
      );
    const addDisabled = (html: string) => /<button[^>]*disabled=""[^>]*>(?:(?!<\/button>).)*Add<\/button>/.test(html);
    expect(dialog("", false)).toContain('maxLength="16"');
    expect(addDisabled(dialog("   ", false))).toBe(true);
    expect(addDisabled(dialog("Steve", true))).toBe(true);
    expect(addDisabled(dialog("Steve", false))).toBe(false);
    expect(text(dialog("ab", false, "Username must be 3-16 characters"))).toContain("Username must be 3-16 characters");
    expect(text(dialog("", false))).toContain("3–16 characters. Letters, numbers, and underscores.");
  });
});

describe("settings section", () => {
  it("draws the title, the element at the right and the body", () => {
    const html = renderToStaticMarkup(
      <SettingsSection icon={<i />} title="Storage" right={<b>5.1 GB total</b>}>
        <p>body</p>
      </SettingsSection>,
    );
    expect(html).toContain('aria-label="Storage"');
    expect(text(html)).toBe("Storage5.1 GB totalbody");
  });
});

describe("tile values", () => {
  it.each([
    ["auto-selected", "Auto-selected"],
    ["ready", "Ready"],
    ["fabric 0.16.9", "Fabric 0.16.9"],
    ["needs repair", "Needs Repair"],
  ])("%j shows as %j", (value, shown) => expect(titleCase(value)).toBe(shown));
});
