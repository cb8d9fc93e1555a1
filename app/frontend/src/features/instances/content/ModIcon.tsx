// A mod's picture from the catalogue, or the package icon when it has none or the picture fails to load.
import { useState } from "react";
import { Package } from "lucide-react";

export function ModIcon({ url, size, grey }: { url: string | null | undefined; size: number; grey?: boolean }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!url || failed === url) {
    return (
      <span
        className="flex shrink-0 items-center justify-center rounded-lg bg-white/[0.05] text-[#737373]"
        style={{ width: size, height: size }}
        data-mod-icon="package"
      >
        <Package size={Math.round(size / 2.4)} aria-hidden="true" />
      </span>
    );
  }
  return (
    <img
      src={url}
      alt=""
      width={size}
      height={size}
      loading="lazy"
      onError={() => setFailed(url)}
      className={"shrink-0 rounded-lg object-cover " + (grey ? "grayscale" : "")}
      style={{ width: size, height: size }}
      data-mod-icon="image"
    />
  );
}
