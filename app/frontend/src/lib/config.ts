// Configuration values of the front end: outside hosts it reaches or names itself. Each lives here once.

/** The player-head image service: `/avatar/{uuid without dashes}/{size}` answers a square head image. */
export const HEADS_HOST = "https://mc-heads.net";

/** The platform's web domain, named in texts. */
export const PLATFORM_WEB_DOMAIN = "quillory.dev";

/** The official experience's web site, trusted without asking like the platform's own domain. */
export const OFFICIAL_EXPERIENCE_HOST = "brambleflit.quillory.dev";

/** An example computer name for the device-label placeholder. */
export const EXAMPLE_DEVICE_NAME = "Studio Desktop";

/** The address of a player's head picture of `size` pixels. */
export function headUrl(uuid: string, size: number): string {
  return `${HEADS_HOST}/avatar/${encodeURIComponent(uuid.replace(/-/g, ""))}/${size}`;
}
