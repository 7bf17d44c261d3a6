import { LANGUAGES } from "./catalogs";
import { useLocalization } from "./localization";

export function LanguagePicker() {
  const { t, preference, pending, problem, save, reload } = useLocalization();
  return (
    <div class="language-picker">
      <label>
        <span>{t("language.label")}</span>
        <select
          value={preference}
          disabled={pending}
          onChange={(event) => save((event.currentTarget as HTMLSelectElement).value)}
        >
          <option value="system">{t("language.system")}</option>
          {LANGUAGES.map((language) => (
            <option key={language.code} value={language.code} lang={language.code}>
              {language.name}
            </option>
          ))}
        </select>
      </label>
      {problem && (
        <div class="field-help" role="alert">
          <p>{t(problem)}</p>
          <button type="button" disabled={pending} onClick={reload}>
            {t("language.retry")}
          </button>
        </div>
      )}
    </div>
  );
}
