import { useState } from "preact/hooks";
import { AboutWindow } from "../about/AboutWindow";
import { LocalizationProvider } from "../i18n/localization";
import { MainWindow } from "../main/MainWindow";
import { SettingsWindow } from "../settings/SettingsWindow";
import { ActivityReporter } from "./ActivityReporter";
import { windowLabel } from "./bridge";

function viewFor(surface: string) {
  switch (surface) {
    case "main":
      return <MainWindow />;
    case "settings":
      return <SettingsWindow />;
    case "about":
      return <AboutWindow updates={false} />;
    case "updates":
      return <AboutWindow updates />;
    default:
      return null;
  }
}

// The view follows the window's label, read once: a window never changes its view.
export function SurfaceRouter({ surface }: { surface?: string }) {
  const [chosen] = useState(() => surface ?? windowLabel());
  return (
    <LocalizationProvider>
      <ActivityReporter />
      {viewFor(chosen)}
    </LocalizationProvider>
  );
}
