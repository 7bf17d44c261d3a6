// The application icon, drawn inline; decorative wherever it appears.
export function AppIcon({ size, class: className }: { size: number; class?: string }) {
  return (
    <svg
      class={className}
      viewBox="0 0 512 512"
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
    >
      <rect x="16" y="16" width="480" height="480" rx="112" fill="#15384d" />
      <rect x="146" y="124" width="220" height="282" rx="28" fill="none" stroke="#f4f8fb" stroke-width="24" />
      <rect x="204" y="96" width="104" height="56" rx="16" fill="#62c7ba" />
      <path
        d="M206 300a50 50 0 1 0 50-50"
        fill="none"
        stroke="#62c7ba"
        stroke-width="24"
        stroke-linecap="round"
      />
    </svg>
  );
}
