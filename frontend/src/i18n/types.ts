// Shapes of the UI text tables.

/** Texts of one phrase by plural category; `few` and `many` exist where the language has them. */
export interface PluralGroup {
  readonly one: string;
  readonly other: string;
  readonly few?: string;
  readonly many?: string;
}

export type Widen<T> = T extends string
  ? string
  : T extends { readonly one: string; readonly other: string }
    ? PluralGroup
    : { readonly [K in keyof T]: Widen<T[K]> };

/** Deep partial form used while a language is not fully written yet. */
export type PartialTable<T> = T extends string
  ? string
  : T extends PluralGroup
    ? PluralGroup
    : { readonly [K in keyof T]?: PartialTable<T[K]> };

export function isPluralGroup(value: unknown): value is PluralGroup {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as Record<string, unknown>).one === "string" &&
    typeof (value as Record<string, unknown>).other === "string"
  );
}
