// The list view's create form. Its state lives with the page (useCreateInstanceForm), so the typed name,
// the chosen version and loader stay while the player looks at a profile and comes back.
import { useEffect, useState } from "react";
import { Plus } from "lucide-react";
import { listMinecraftVersions } from "./api";
import { BUILTIN_VERSIONS, LOADER_CHOICES } from "./profileText";

export interface CreateInstanceForm {
  versionChoices: string[];
  includeSnapshots: boolean;
  setIncludeSnapshots: (on: boolean) => void;
  newName: string;
  setNewName: (name: string) => void;
  newVersion: string;
  setNewVersion: (version: string) => void;
  newLoader: string;
  setNewLoader: (loader: string) => void;
}

/** The form's fields, and the version choices read again whenever snapshots are switched on or off. */
export function useCreateInstanceForm(): CreateInstanceForm {
  const [versionChoices, setVersionChoices] = useState<string[]>(BUILTIN_VERSIONS);
  const [includeSnapshots, setIncludeSnapshots] = useState(false);
  const [newName, setNewName] = useState("");
  const [newVersion, setNewVersion] = useState(BUILTIN_VERSIONS[0]);
  const [newLoader, setNewLoader] = useState("vanilla");

  useEffect(() => {
    let gone = false;
    listMinecraftVersions(includeSnapshots).then(
      (list) => {
        if (gone || !list || list.length === 0) return;
        setVersionChoices(list);
        setNewVersion((v) => (list.includes(v) ? v : list[0]));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [includeSnapshots]);

  return {
    versionChoices,
    includeSnapshots,
    setIncludeSnapshots,
    newName,
    setNewName,
    newVersion,
    setNewVersion,
    newLoader,
    setNewLoader,
  };
}

export function CreateInstancePanel({
  form,
  canCreate,
  creating,
  onCreate,
}: {
  form: CreateInstanceForm;
  canCreate: boolean;
  creating: boolean;
  onCreate: () => Promise<void>;
}) {
  return (
    <section className="surface-2 h-fit rounded-2xl p-5" aria-label="Create instance">
      <div className="flex items-center gap-2 text-[14px] font-medium text-white">
        <Plus size={16} className="text-torv-300" />
        Create instance
      </div>
      <div className="mt-4 flex flex-col gap-3">
        <input
          className="field h-10 px-3 text-[13px]"
          placeholder="Instance name"
          aria-label="Instance name"
          value={form.newName}
          onChange={(e) => form.setNewName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void onCreate();
          }}
        />
        <div className="flex flex-col gap-3 sm:flex-row">
          <select
            aria-label="Minecraft version"
            className="field h-10 min-w-0 flex-1 px-3 text-[13px]"
            value={form.newVersion}
            onChange={(e) => form.setNewVersion(e.target.value)}
          >
            {form.versionChoices.map((v) => (
              <option key={v} value={v}>
                {v}
              </option>
            ))}
          </select>
          <select
            aria-label="Loader"
            className="field h-10 px-3 text-[13px] sm:w-[220px] xl:w-[150px]"
            value={form.newLoader}
            onChange={(e) => form.setNewLoader(e.target.value)}
          >
            {LOADER_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </div>
        <label className="flex items-center gap-2 text-[12px] text-[#a3a3a3]">
          <input
            type="checkbox"
            className="accent-torv-500"
            checked={form.includeSnapshots}
            onChange={(e) => form.setIncludeSnapshots(e.target.checked)}
          />
          Include snapshot versions
        </label>
        <button
          type="button"
          disabled={!canCreate}
          onClick={() => void onCreate()}
          className="press btn-primary mt-1 inline-flex h-10 w-full items-center justify-center gap-2 rounded-lg text-[13px] font-medium"
        >
          <Plus size={15} />
          {creating ? "Creating..." : "Create Instance"}
        </button>
      </div>
    </section>
  );
}
