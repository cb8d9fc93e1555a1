/*
 * Builds the SQLite schema as a fixed sequence of SQL scripts and replays the ones a database has
 * not yet recorded. Each script is a constant that MIGRATIONS pairs with a name; run_migrations
 * hands that list to apply_migrations, which checks each name against `_migrations`, runs the
 * script and stores the name. Later scripts alter tables that earlier ones create, so list order
 * is a dependency order. The scripts also seed and adjust rows of `setting`, so a new database
 * passes through the same data changes as an old one.
 */
#include "core/state/migrations.hpp"

#include <spdlog/spdlog.h>

namespace torv::state {

namespace {

// The ledger that decides what runs. The name is the primary key, so a migration can be recorded
// once, and `applied_at` fills itself with the current Unix time in seconds.
constexpr const char* kCreateMigrationsTable = R"sql(
CREATE TABLE IF NOT EXISTS _migrations (
    name TEXT PRIMARY KEY,
    applied_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)sql";

// The base that later scripts build on: `instance` is the target of several foreign keys and
// `setting` receives further seeds. Settings are stored as text even when they are numbers, so
// '4096' must be parsed by its reader. INSERT OR IGNORE seeds only keys that are absent and leaves
// an existing value alone. The ON DELETE clauses here and below take effect only on connections
// where SQLite's foreign key enforcement is on.
constexpr const char* k001Initial = R"sql(
CREATE TABLE IF NOT EXISTS quillory_account (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    display_name TEXT,
    access_token TEXT NOT NULL,
    refresh_token TEXT,
    token_expires_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE IF NOT EXISTS minecraft_account (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL,
    access_token TEXT NOT NULL,
    refresh_token TEXT NOT NULL,
    token_expires_at INTEGER NOT NULL,
    xbox_uid TEXT,
    skin_url TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE IF NOT EXISTS instance (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    generation_id TEXT NOT NULL,
    mod_version INTEGER NOT NULL,
    mc_version TEXT NOT NULL,
    loader TEXT NOT NULL,
    loader_version TEXT,
    mod_name TEXT NOT NULL,
    mod_id TEXT,
    mod_side TEXT,
    instance_dir TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL DEFAULT 'created',
    last_played_at INTEGER,
    play_time_secs INTEGER NOT NULL DEFAULT 0,
    java_version TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_instance_generation ON instance(generation_id);

-- Kept for the schema's sake: no statement of the program reads or writes it.
CREATE TABLE IF NOT EXISTS mod_artifact (
    id TEXT PRIMARY KEY,
    instance_id TEXT NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
    generation_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    artifact_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size INTEGER,
    sha256 TEXT,
    downloaded_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(instance_id, generation_id, version, artifact_type)
);

CREATE TABLE IF NOT EXISTS java_installation (
    id TEXT PRIMARY KEY,
    major_version INTEGER NOT NULL,
    full_version TEXT NOT NULL,
    vendor TEXT NOT NULL DEFAULT 'adoptium',
    arch TEXT NOT NULL,
    os TEXT NOT NULL,
    install_path TEXT NOT NULL UNIQUE,
    java_executable TEXT NOT NULL,
    installed_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- Kept for the schema's sake: no statement of the program reads or writes it.
CREATE TABLE IF NOT EXISTS download_task (
    id TEXT PRIMARY KEY,
    url TEXT NOT NULL,
    dest_path TEXT NOT NULL,
    expected_size INTEGER,
    expected_hash TEXT,
    hash_algorithm TEXT,
    bytes_downloaded INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending',
    error_message TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE IF NOT EXISTS setting (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

INSERT OR IGNORE INTO setting (key, value) VALUES
    ('allocated_ram_mb', '4096'),
    ('max_concurrent_downloads', '8'),
    ('theme', 'system');

-- Kept for the schema's sake: no statement of the program reads or writes it.
CREATE TABLE IF NOT EXISTS server_session (
    id TEXT PRIMARY KEY,
    instance_id TEXT NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
    port INTEGER NOT NULL,
    pid INTEGER,
    status TEXT NOT NULL DEFAULT 'starting',
    server_jar_path TEXT NOT NULL,
    log_file TEXT,
    started_at INTEGER NOT NULL DEFAULT (unixepoch()),
    stopped_at INTEGER,
    UNIQUE(instance_id, port)
);
)sql";

// Rows belong to an instance and go when it is deleted. `completed_at` and `applied_at` have no
// default, so they stay NULL until a statement sets them, whereas `requested_at` is filled on
// insert.
constexpr const char* k002PendingIteration = R"sql(
CREATE TABLE IF NOT EXISTS pending_iteration (
    id TEXT PRIMARY KEY,
    instance_id TEXT NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
    generation_id TEXT NOT NULL,
    prior_version INTEGER NOT NULL,
    expected_version INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    user_note TEXT,
    crash_summary TEXT,
    error_message TEXT,
    requested_at INTEGER NOT NULL DEFAULT (unixepoch()),
    completed_at INTEGER,
    applied_at INTEGER
);

CREATE INDEX IF NOT EXISTS idx_pending_iteration_instance ON pending_iteration(instance_id);
CREATE INDEX IF NOT EXISTS idx_pending_iteration_status ON pending_iteration(status);
)sql";

// `game_dir` is unique, so two profiles cannot share a folder and a second insert with the same
// path fails. `loader_version` may be NULL, which suits the default loader 'vanilla'.
constexpr const char* k003Profiles = R"sql(
CREATE TABLE IF NOT EXISTS profile (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    mc_version TEXT NOT NULL,
    loader TEXT NOT NULL DEFAULT 'vanilla',
    loader_version TEXT,
    game_dir TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL DEFAULT 'stopped',
    last_played_at INTEGER,
    play_time_secs INTEGER NOT NULL DEFAULT 0,
    java_version TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_profile_last_played ON profile(last_played_at);
)sql";

// The unique pair allows one row per project in a profile: moving a project to another version has
// to update or replace its row, since a second insert fails. The same project may still appear in
// different profiles.
constexpr const char* k004ProfileModrinthMods = R"sql(
CREATE TABLE IF NOT EXISTS profile_modrinth_mod (
    id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES profile(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL,
    version_id TEXT NOT NULL,
    name TEXT NOT NULL,
    slug TEXT,
    version_number TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size INTEGER,
    sha512 TEXT,
    icon_url TEXT,
    installed_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(profile_id, project_id)
);

CREATE INDEX IF NOT EXISTS idx_profile_modrinth_profile ON profile_modrinth_mod(profile_id);
)sql";

// A folder name is unique only within its instance, so two instances can each hold a world in a
// folder of the same name. `world_lease` uses the world's id as its own primary key, which limits
// it to one lease row per world and removes that row with the world. The seeds at the end need the
// `setting` table from 001.
constexpr const char* k005WorldSync = R"sql(
CREATE TABLE IF NOT EXISTS world (
    id TEXT PRIMARY KEY,
    instance_id TEXT NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
    folder_name TEXT NOT NULL,
    display_name TEXT NOT NULL,
    local_modified_at INTEGER NOT NULL,
    local_size_bytes INTEGER NOT NULL,
    cloud_version INTEGER,
    last_pulled_at INTEGER,
    last_pushed_at INTEGER,
    last_pushed_zip_sha256 TEXT,
    sync_enabled INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(instance_id, folder_name)
);

CREATE INDEX IF NOT EXISTS idx_world_instance ON world(instance_id);

CREATE TABLE IF NOT EXISTS world_lease (
    world_id TEXT PRIMARY KEY REFERENCES world(id) ON DELETE CASCADE,
    held_until INTEGER NOT NULL,
    held_by_self INTEGER NOT NULL DEFAULT 1,
    other_device_id TEXT,
    other_device_label TEXT,
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

INSERT OR IGNORE INTO setting (key, value) VALUES
    ('cloud_sync_enabled', '1'),
    ('device_label', '');
)sql";

// `party_invite_received.party_id` has no foreign key, so an invite can be stored for a party that
// has no row in `party`. Members do need their party's row, and go with it. The primary key of
// `party_member` starts with `party_id`, so finding a user's parties needs the separate index on
// `user_id`.
constexpr const char* k006Parties = R"sql(
CREATE TABLE IF NOT EXISTS party (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    leader_user_id TEXT NOT NULL,
    member_count INTEGER NOT NULL DEFAULT 0,
    role TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    server_updated_at INTEGER NOT NULL,
    cached_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_party_cached_at ON party(cached_at);

CREATE TABLE IF NOT EXISTS party_member (
    party_id TEXT NOT NULL REFERENCES party(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    handle TEXT NOT NULL,
    role TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (party_id, user_id)
);

CREATE INDEX IF NOT EXISTS idx_party_member_user ON party_member(user_id);

CREATE TABLE IF NOT EXISTS party_invite_received (
    id TEXT PRIMARY KEY,
    party_id TEXT NOT NULL,
    party_name TEXT NOT NULL,
    invited_by_user_id TEXT NOT NULL,
    invited_by_handle TEXT,
    received_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'PENDING'
);

CREATE INDEX IF NOT EXISTS idx_party_invite_status ON party_invite_received(status);
)sql";

// With `party_id` as the primary key there is one state row per party, so a newer deployment has
// to overwrite the earlier one. Deleting the instance only clears `instance_id` and keeps the row;
// deleting the party removes it.
constexpr const char* k007PartyDeployments = R"sql(
CREATE TABLE IF NOT EXISTS party_deployment_state (
    party_id TEXT PRIMARY KEY REFERENCES party(id) ON DELETE CASCADE,
    deployment_id TEXT NOT NULL,
    sequence INTEGER NOT NULL,
    instance_id TEXT REFERENCES instance(id) ON DELETE SET NULL,
    zip_sha256 TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'queued',
    detail TEXT,
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_party_deployment_status ON party_deployment_state(status);
)sql";

// SQLite's ADD COLUMN has no IF NOT EXISTS form, so a second run would fail on a duplicate column;
// the recorded name is what prevents that. A NOT NULL column added to a table needs a non-null
// default, which also fills the rows already there.
constexpr const char* k008PartyDeploymentProfileKind = R"sql(
ALTER TABLE party_deployment_state ADD COLUMN profile_id TEXT REFERENCES profile(id) ON DELETE SET NULL;
-- Existing deployments were all of instances.
ALTER TABLE party_deployment_state ADD COLUMN kind TEXT NOT NULL DEFAULT 'instance';
)sql";

// Deleting a party sets `source_party_id` to NULL and keeps the profile, which then drops out of
// the partial index. For example, two profiles with NULL are accepted, but a second profile with
// party 'p1' is refused. `source_party_deployment_id` is plain text and is not cleared with it.
constexpr const char* k009ProfilePartySource = R"sql(
ALTER TABLE profile ADD COLUMN source_party_id TEXT REFERENCES party(id) ON DELETE SET NULL;
ALTER TABLE profile ADD COLUMN source_party_deployment_id TEXT;
-- At most one profile per party; any number of profiles come from no party.
CREATE UNIQUE INDEX IF NOT EXISTS idx_profile_source_party
    ON profile(source_party_id) WHERE source_party_id IS NOT NULL;
)sql";

// Dropping a table drops its indexes too, so the index on `user_id` must be created again here.
// The plain CREATE TABLE cannot collide, because the DROP comes just before it in the same
// transaction.
constexpr const char* k010PartyMemberHandleRemediate = R"sql(
-- The member cache is rebuilt from the platform on the next refresh.
DROP TABLE IF EXISTS party_member;

CREATE TABLE party_member (
    party_id TEXT NOT NULL REFERENCES party(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    handle TEXT NOT NULL,
    role TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (party_id, user_id)
);

CREATE INDEX IF NOT EXISTS idx_party_member_user ON party_member(user_id);
)sql";

// A later token expiry breaks a tie in `updated_at`: of rows (100, 900), (200, 50) and (200, 90),
// given as update and expiry times, the last one stays. On an empty table nothing is deleted. The
// script runs once and adds no constraint, so it does not stop later inserts from creating a
// second row.
constexpr const char* k011QuilloryDedupe = R"sql(
-- Only one platform account is ever signed in: keep the most recently updated one.
DELETE FROM quillory_account
WHERE rowid NOT IN (
    SELECT rowid FROM quillory_account
    ORDER BY updated_at DESC, token_expires_at DESC
    LIMIT 1
);
)sql";

// An INTEGER PRIMARY KEY is SQLite's rowid, so an insert without an id gets one assigned. Without
// AUTOINCREMENT, the highest id can be given out again after its row is deleted. `client_ts` has
// no default and must come from the writer, unlike `created_at`.
constexpr const char* k012AnalyticsOutbox = R"sql(
CREATE TABLE IF NOT EXISTS analytics_event (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    props_json TEXT NOT NULL DEFAULT '{}',
    client_ts INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)sql";

// The link is kept on both sides: `experience_install` points at the profile and goes with it,
// while the profile carries the experience's id as plain text with no foreign key. Removing an
// install row therefore leaves the profile's source columns as they were.
constexpr const char* k013Experiences = R"sql(
CREATE TABLE IF NOT EXISTS experience_install (
    experience_id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES profile(id) ON DELETE CASCADE,
    revision_id TEXT NOT NULL,
    installed_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_experience_install_profile ON experience_install(profile_id);

ALTER TABLE profile ADD COLUMN source_experience_id TEXT;
ALTER TABLE profile ADD COLUMN source_experience_revision_id TEXT;

-- At most one profile per experience.
CREATE UNIQUE INDEX IF NOT EXISTS idx_profile_source_experience
    ON profile(source_experience_id) WHERE source_experience_id IS NOT NULL;
)sql";

// No foreign key ties this table to `experience_install`, so a row can exist before anything is
// installed and outlive the install.
constexpr const char* k014WebExperiences = R"sql(
CREATE TABLE IF NOT EXISTS web_experience (
    experience_id TEXT PRIMARY KEY,
    manifest_url TEXT NOT NULL,
    origin TEXT NOT NULL,
    name TEXT NOT NULL,
    summary TEXT,
    loader TEXT NOT NULL,
    mc_version TEXT NOT NULL,
    mod_count INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)sql";

// Needs `profile` from 003, `profile_modrinth_mod` from 004 and the seed from 001. On a new
// database the download limit is first seeded as '8' and then becomes '16' here, which matches the
// default used when the setting is missing. Mods already listed become enabled through the column
// default.
constexpr const char* k015ProfileLaunchOverrides = R"sql(
-- Per-profile launch overrides; NULL means "use the global setting".
ALTER TABLE profile ADD COLUMN memory_mb INTEGER;
ALTER TABLE profile ADD COLUMN java_args TEXT;
ALTER TABLE profile ADD COLUMN env_vars TEXT;
ALTER TABLE profile ADD COLUMN window_width INTEGER;
ALTER TABLE profile ADD COLUMN window_height INTEGER;
ALTER TABLE profile ADD COLUMN fullscreen INTEGER;
ALTER TABLE profile ADD COLUMN java_path TEXT;

ALTER TABLE profile_modrinth_mod ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;

-- Raise the old default download limit; a value the user chose stays.
UPDATE setting SET value = '16' WHERE key = 'max_concurrent_downloads' AND value = '8';

INSERT OR IGNORE INTO setting (key, value) VALUES ('analytics_enabled', '1');
)sql";

// The host is the key, so adding one twice needs an insert that tolerates conflicts. Text keys
// compare byte for byte, so a different spelling or letter case makes a separate row.
constexpr const char* k016TrustedWebOrigins = R"sql(
CREATE TABLE IF NOT EXISTS trusted_web_origin (
    host TEXT PRIMARY KEY,
    added_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)sql";

// What a world's files were at its last pull or push, so that a copy played since is told from
// one that only lags behind the cloud.
constexpr const char* k017WorldSyncedFiles = R"sql(
ALTER TABLE world ADD COLUMN synced_files_digest TEXT;
)sql";

// The zip digest of the last upload this device asked the platform to commit, written before the
// commit request: a cloud version that carries it is this device's own even when the answer (or
// the row's record of it) was lost.
constexpr const char* k018WorldLastUpload = R"sql(
ALTER TABLE world ADD COLUMN last_upload_zip_sha256 TEXT;
)sql";

}  // namespace

// Add new entries at the end and keep existing names and scripts as they are. A renamed entry
// would count as new and run again, and 008, for instance, would then fail on a column that
// exists; an edited script would never reach databases that have its name recorded. The size is
// written here and in the header: both must change together, and a size above the number of
// entries would leave a Migration with null pointers.
const std::array<Migration, 18> MIGRATIONS = {{
    {"001_initial", k001Initial},
    {"002_pending_iteration", k002PendingIteration},
    {"003_profiles", k003Profiles},
    {"004_profile_modrinth_mods", k004ProfileModrinthMods},
    {"005_world_sync", k005WorldSync},
    {"006_parties", k006Parties},
    {"007_party_deployments", k007PartyDeployments},
    {"008_party_deployment_profile_kind", k008PartyDeploymentProfileKind},
    {"009_profile_party_source", k009ProfilePartySource},
    {"010_party_member_handle_remediate", k010PartyMemberHandleRemediate},
    {"011_quillory_dedupe", k011QuilloryDedupe},
    {"012_analytics_outbox", k012AnalyticsOutbox},
    {"013_experiences", k013Experiences},
    {"014_web_experiences", k014WebExperiences},
    {"015_profile_launch_overrides", k015ProfileLaunchOverrides},
    {"016_trusted_web_origins", k016TrustedWebOrigins},
    {"017_world_synced_files", k017WorldSyncedFiles},
    {"018_world_last_upload", k018WorldLastUpload},
}};

Result<void> run_migrations(Connection& conn) { return apply_migrations(conn, MIGRATIONS); }

// Stops at the first error and returns it; migrations committed earlier in the loop stay. A
// database that has 001 to 015 recorded skips those fifteen and runs 016, 017 and 018.
Result<void> apply_migrations(Connection& conn, std::span<const Migration> list) {
  // Must come before the loop, because on a new database the lookup below would otherwise fail on
  // a missing table.
  TORV_TRY_VOID(conn.execute_batch(kCreateMigrationsTable));
  for (const Migration& m : list) {
    // SELECT EXISTS yields one row, 0 or 1, whether or not the name is recorded, so an unapplied
    // migration is not mistaken for a failed query. As the check follows the previous commit, a
    // name listed twice would run only the first time.
    TORV_TRY(bool applied, conn.query_one<bool>("SELECT EXISTS(SELECT 1 FROM _migrations WHERE name = ?1)", m.name));
    if (applied) continue;
    // The batch and its record commit together, so a failure part-way leaves no half-applied
    // migration behind that a later start could not run again.
    TORV_TRY_VOID(conn.transaction([&](Connection& c) -> Result<void> {
      // On an error these macros return from the lambda, which hands the failure to the
      // transaction; the outer macro then passes it to the caller.
      TORV_TRY_VOID(c.execute_batch(m.sql));
      TORV_TRY_VOID(c.execute("INSERT INTO _migrations (name) VALUES (?1)", m.name));
      return {};
    }));
    // Reached only once the transaction has succeeded, so a logged name is also a recorded one.
    spdlog::info(kAppliedMigrationLog, m.name);
  }
  return {};
}

}  // namespace torv::state
