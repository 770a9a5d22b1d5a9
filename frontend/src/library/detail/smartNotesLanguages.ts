// The languages Smart Notes can be written in, named by the platform in the interface's language.
export const SMART_NOTES_LANGUAGES = [
  "af", "ar", "hy", "az", "be", "bs", "bg", "ca", "zh", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "gl", "de",
  "el", "he", "hi", "hu", "is", "id", "it", "ja", "kn", "kk", "ko", "lv", "lt", "mk", "ms", "mr", "mi", "ne", "no",
  "fa", "pl", "pt", "ro", "ru", "sr", "sk", "sl", "es", "sw", "sv", "tl", "ta", "th", "tr", "uk", "ur", "vi", "cy",
] as const;

export interface LanguageOption {
  code: string;
  name: string;
}

function namesLocale(locale: string): string {
  try {
    return Intl.DisplayNames.supportedLocalesOf([locale]).length > 0 ? locale : "en";
  } catch {
    return "en";
  }
}

/** Every language but `current`, named in `locale` (English when the platform lacks it), first letter upper-cased, sorted by name. */
export function smartNotesLanguageOptions(locale: string, current?: string | null): LanguageOption[] {
  const tag = namesLocale(locale);
  const names = new Intl.DisplayNames([tag], { type: "language" });
  const skip = (current ?? "").toLowerCase();
  return SMART_NOTES_LANGUAGES.filter((code) => code !== skip)
    .map((code) => {
      const name = names.of(code) ?? code;
      return { code, name: name.charAt(0).toLocaleUpperCase(tag) + name.slice(1) };
    })
    .sort((a, b) => a.name.localeCompare(b.name, tag));
}
