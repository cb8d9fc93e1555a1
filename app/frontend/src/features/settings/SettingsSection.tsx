// The frame of every card on the Settings page, and the slider card two of them share.
import type { ReactNode } from "react";

export function SettingsSection({
  icon,
  title,
  right,
  children,
}: {
  icon: ReactNode;
  title: string;
  right?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="surface-2 rounded-xl" aria-label={title}>
      <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
        <span className="text-torv-300">{icon}</span>
        <h2 className="flex-1 text-[14px] font-medium text-white">{title}</h2>
        {right}
      </div>
      <div className="p-4">{children}</div>
    </section>
  );
}

export interface SliderCardProps {
  icon: ReactNode;
  title: string;
  /** The value as the card's corner shows it, and that text's test id. */
  shown: string;
  shownTestId: string;
  sliderLabel: string;
  min: number;
  max: number;
  step: number;
  captions: [string, string];
  value: number;
  onChange: (value: number) => void;
  hint: string;
}

export function SliderCard(p: SliderCardProps) {
  return (
    <SettingsSection
      icon={p.icon}
      title={p.title}
      right={<span className="qy-mono text-[12px] text-[#d4d4d4]" data-testid={p.shownTestId}>{p.shown}</span>}
    >
      <input
        type="range"
        aria-label={p.sliderLabel}
        min={p.min}
        max={p.max}
        step={p.step}
        value={p.value}
        onChange={(e) => p.onChange(Number(e.target.value))}
        className="w-full"
      />
      <div className="qy-mono mt-1 flex justify-between text-[10px] text-[#525252] uppercase">
        <span>{p.captions[0]}</span>
        <span>{p.captions[1]}</span>
      </div>
      <p className="mt-3 text-[12px] text-[#737373]">{p.hint}</p>
    </SettingsSection>
  );
}
