// A small PostgREST: the select, filter, order, limit, count, single-object, insert, upsert,
// update and delete forms the official client sends, with every row restricted to the caller.
import { HttpError, send, type Ctx } from './http-util.js';
import { SCHEMAS, type Row, type Store } from './state.js';

/** Upserts of more rows than this find the rows they replace through an index. */
const INDEXED_UPSERT_ROWS = 64;
const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns', 'or', 'and']);

export type Predicate = (row: Row) => boolean;

function missingColumn(table: string, column: string): HttpError {
  return new HttpError(400, { code: '42703', details: null, hint: null, message: `column ${table}.${column} does not exist` });
}

function unknownWriteColumn(table: string, column: string): HttpError {
  return new HttpError(400, {
    code: 'PGRST204', details: null, hint: null,
    message: `Could not find the '${column}' column of '${table}' in the schema cache`,
  });
}

/** Splits on commas that are outside double quotes and parentheses. */
export function splitTop(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quoted = false;
  let cur = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && quoted && i + 1 < text.length) { cur += text[++i]; continue; }
    if (c === '"') { quoted = !quoted; cur += c; continue; }
    if (!quoted && c === '(') depth++;
    if (!quoted && c === ')') depth--;
    if (!quoted && depth === 0 && c === ',') { out.push(cur); cur = ''; continue; }
    cur += c;
  }
  if (cur !== '') out.push(cur);
  return out;
}

const unquote = (v: string) => (v.length >= 2 && v.startsWith('"') && v.endsWith('"') ? v.slice(1, -1) : v);

function compare(cell: unknown, value: string): number {
  if (typeof cell === 'number') return cell - Number(value);
  if (typeof cell === 'string' && /^\d{4}-\d\d-\d\dT/.test(cell) && !Number.isNaN(Date.parse(value))) {
    return Date.parse(cell) - Date.parse(value);
  }
  const a = String(cell);
  return a < value ? -1 : a > value ? 1 : 0;
}

function cellEquals(cell: unknown, value: string): boolean {
  if (cell === null || cell === undefined) return false;
  if (typeof cell === 'boolean') return String(cell) === value;
  if (typeof cell === 'number') return cell === Number(value);
  if (typeof cell === 'string' && /^\d{4}-\d\d-\d\dT/.test(cell) && !Number.isNaN(Date.parse(value))) {
    return Date.parse(cell) === Date.parse(value);
  }
  return String(cell) === value;
}

function likeRegex(pattern: string, flags: string): RegExp {
  const body = pattern.split('').map((c) => (c === '*' || c === '%' ? '.*' : c === '_' ? '.' : c.replace(/[.+?^${}()|[\]\\]/g, '\\$&'))).join('');
  return new RegExp(`^${body}$`, flags);
}

export class RestApi {
  constructor(private store: Store) {}

  private checkColumn(table: string, column: string): void {
    const schema = SCHEMAS[table];
    if (!schema.columns.includes(column) || this.store.isMissing(table, column)) throw missingColumn(table, column);
  }

  /** One filter `op.value` on `column` (op may carry a leading `not.`). */
  private condition(table: string, column: string, spec: string): Predicate {
    this.checkColumn(table, column);
    let negate = false;
    if (spec.startsWith('not.')) { negate = true; spec = spec.slice(4); }
    const dot = spec.indexOf('.');
    if (dot < 0) throw new HttpError(400, { code: 'PGRST100', message: `"failed to parse filter (${spec})"`, details: null, hint: null });
    const op = spec.slice(0, dot);
    const raw = spec.slice(dot + 1);
    const value = unquote(raw);
    let test: Predicate;
    switch (op) {
      case 'eq': test = (r) => cellEquals(r[column], value); break;
      case 'neq': test = (r) => r[column] !== null && r[column] !== undefined && !cellEquals(r[column], value); break;
      case 'lt': test = (r) => r[column] != null && compare(r[column], value) < 0; break;
      case 'lte': test = (r) => r[column] != null && compare(r[column], value) <= 0; break;
      case 'gt': test = (r) => r[column] != null && compare(r[column], value) > 0; break;
      case 'gte': test = (r) => r[column] != null && compare(r[column], value) >= 0; break;
      case 'is': test = value === 'null' ? (r) => r[column] == null : (r) => String(r[column]) === value; break;
      case 'like': { const re = likeRegex(value, ''); test = (r) => r[column] != null && re.test(String(r[column])); break; }
      case 'ilike': { const re = likeRegex(value, 'i'); test = (r) => r[column] != null && re.test(String(r[column])); break; }
      case 'in': {
        if (!raw.startsWith('(') || !raw.endsWith(')')) throw new HttpError(400, { code: 'PGRST100', message: `failed to parse filter (in.${raw})`, details: null, hint: null });
        const values = splitTop(raw.slice(1, -1)).map(unquote);
        test = (r) => values.some((v) => cellEquals(r[column], v));
        break;
      }
      default:
        throw new HttpError(400, { code: 'PGRST100', message: `failed to parse filter (${op})`, details: null, hint: null });
    }
    return negate ? (r) => !test(r) : test;
  }

  /** `(a.op.v,b.op.v)` as written after or= / and=. */
  private logical(table: string, text: string, any: boolean): Predicate {
    if (!text.startsWith('(') || !text.endsWith(')')) throw new HttpError(400, { code: 'PGRST100', message: `failed to parse logic tree (${text})`, details: null, hint: null });
    const parts = splitTop(text.slice(1, -1)).map((part) => {
      const m = /^(or|and)(\(.*\))$/.exec(part);
      if (m) return this.logical(table, m[2], m[1] === 'or');
      const dot = part.indexOf('.');
      return this.condition(table, part.slice(0, dot), part.slice(dot + 1));
    });
    return any ? (r) => parts.some((p) => p(r)) : (r) => parts.every((p) => p(r));
  }

  filters(table: string, query: URLSearchParams): Predicate {
    const preds: Predicate[] = [];
    for (const [name, value] of query) {
      if (name === 'or' || name === 'and') preds.push(this.logical(table, value, name === 'or'));
      else if (!RESERVED.has(name)) preds.push(this.condition(table, name, value));
    }
    return (r) => preds.every((p) => p(r));
  }

  private selectColumns(table: string, query: URLSearchParams): string[] | null {
    const select = query.get('select');
    if (!select || select.trim() === '*') return null;
    const cols = select.split(',').map((c) => c.trim()).filter(Boolean);
    for (const c of cols) this.checkColumn(table, c);
    return cols;
  }

  private project(table: string, rows: Row[], cols: string[] | null): Row[] {
    return rows.map((r) => {
      const out: Row = {};
      const names = cols ?? SCHEMAS[table].columns.filter((c) => !this.store.isMissing(table, c));
      for (const c of names) out[c] = r[c] ?? null;
      return out;
    });
  }

  private owned(table: string, userId: string | null): Row[] {
    if (!userId) return [];
    const owner = SCHEMAS[table].owner;
    return this.store.table(table).filter((r) => r[owner] === userId);
  }

  private prefer(ctx: Ctx): Set<string> {
    return new Set((ctx.header('prefer') ?? '').split(',').map((s) => s.trim()).filter(Boolean));
  }

  private answerRows(ctx: Ctx, table: string, rows: Row[], okStatus: number, total?: number, offset = 0): void {
    const cols = this.selectColumns(table, ctx.query);
    const data = this.project(table, rows, cols);
    const headers: Record<string, string> = {};
    if (total !== undefined) {
      headers['Content-Range'] = data.length ? `${offset}-${offset + data.length - 1}/${total}` : `*/${total}`;
    }
    if ((ctx.header('accept') ?? '').includes('application/vnd.pgrst.object+json')) {
      if (data.length !== 1) {
        throw new HttpError(406, {
          code: 'PGRST116', hint: null,
          details: `The result contains ${data.length} rows`,
          message: 'JSON object requested, multiple (or no) rows returned',
        });
      }
      send(ctx.res, okStatus, data[0], headers);
      return;
    }
    send(ctx.res, okStatus, data, headers);
  }

  private checkWriteColumns(table: string, record: Row): void {
    const schema = SCHEMAS[table];
    for (const c of Object.keys(record)) {
      if (!schema.columns.includes(c) || this.store.isMissing(table, c)) throw unknownWriteColumn(table, c);
    }
  }

  private rls(table: string): HttpError {
    return new HttpError(403, { code: '42501', details: null, hint: null, message: `new row violates row-level security policy for table "${table}"` });
  }

  handle(ctx: Ctx, table: string, userId: string | null, afterRead?: (table: string, rows: Row[]) => void): void {
    const schema = SCHEMAS[table];
    if (!schema) {
      throw new HttpError(404, { code: 'PGRST205', details: null, hint: null, message: `Could not find the table 'public.${table}' in the schema cache` });
    }
    const prefer = this.prefer(ctx);
    const representation = prefer.has('return=representation');

    if (ctx.method === 'GET' || ctx.method === 'HEAD') {
      this.selectColumns(table, ctx.query);
      let rows = this.owned(table, userId).filter(this.filters(table, ctx.query));
      const order = ctx.query.get('order');
      if (order) {
        const keys = order.split(',').map((o) => {
          const [col, ...mods] = o.split('.');
          this.checkColumn(table, col);
          return { col, desc: mods.includes('desc'), nullsFirst: mods.includes('nullsfirst') };
        });
        rows = [...rows].sort((a, b) => {
          for (const k of keys) {
            const av = a[k.col]; const bv = b[k.col];
            if (av == null || bv == null) {
              if (av == null && bv == null) continue;
              return (av == null ? -1 : 1) * (k.nullsFirst ? 1 : -1);
            }
            const c = compare(av, String(bv));
            if (c !== 0) return k.desc ? -c : c;
          }
          return 0;
        });
      }
      const total = rows.length;
      const offset = Number(ctx.query.get('offset') ?? 0);
      const limit = ctx.query.has('limit') ? Number(ctx.query.get('limit')) : Infinity;
      rows = rows.slice(offset, offset + limit);
      afterRead?.(table, rows);
      const count = [...prefer].some((p) => p.startsWith('count='));
      this.answerRows(ctx, table, rows, 200, count ? total : undefined, offset);
      return;
    }

    if (!userId) throw this.rls(table);

    if (ctx.method === 'POST') {
      const body = ctx.json();
      const records: Row[] = Array.isArray(body) ? body : body && typeof body === 'object' ? [body] : [];
      if (!records.length && !Array.isArray(body)) throw new HttpError(400, { code: 'PGRST102', message: 'Empty or invalid json', details: null, hint: null });
      const merge = prefer.has('resolution=merge-duplicates');
      const ignore = prefer.has('resolution=ignore-duplicates');
      const conflict = ctx.query.get('on_conflict')?.split(',').map((s) => s.trim()) ?? schema.key;
      for (const c of conflict) this.checkColumn(table, c);
      const written: Row[] = [];
      const rows = this.store.table(table);
      const staged: { row: Row; replace?: Row }[] = [];
      // A large request finds earlier rows through an index of the table made once (the first row
      // of each conflict key, the table's and then this request's new ones), so it stays linear; a
      // small one searches the table, which costs less than making the index.
      const keyOf = (r: Row) => conflict.map((c) => (typeof r[c] === 'string' ? `s${r[c]}` : `j${JSON.stringify(r[c])}`)).join('\u0000');
      let byKey: Map<string, Row> | undefined;
      if (records.length > INDEXED_UPSERT_ROWS) {
        byKey = new Map();
        for (const r of rows) {
          const key = keyOf(r);
          if (!byKey.has(key)) byKey.set(key, r);
        }
      }
      const find = (row: Row) =>
        byKey
          ? byKey.get(keyOf(row))
          : (rows.find((r) => conflict.every((c) => r[c] === row[c])) ?? staged.find((s) => conflict.every((c) => s.row[c] === row[c]))?.row);
      for (const record of records) {
        this.checkWriteColumns(table, record);
        if (record[schema.owner] !== undefined && record[schema.owner] !== userId) throw this.rls(table);
        const row: Row = { ...record, [schema.owner]: userId };
        for (const [c, make] of Object.entries(schema.defaults ?? {})) if (row[c] === undefined) row[c] = make();
        const existing = find(row);
        if (existing) {
          if (ignore) continue;
          if (!merge) {
            throw new HttpError(409, { code: '23505', hint: null, details: `Key (${conflict.join(', ')}) already exists.`, message: `duplicate key value violates unique constraint "${table}_pkey"` });
          }
          staged.push({ row: existing, replace: record });
        } else {
          byKey?.set(keyOf(row), row);
          staged.push({ row });
        }
      }
      for (const s of staged) {
        if (s.replace) Object.assign(s.row, s.replace);
        else rows.push(s.row);
        written.push(s.row);
      }
      if (representation) this.answerRows(ctx, table, written, 201);
      else send(ctx.res, 201);
      return;
    }

    if (ctx.method === 'PATCH') {
      const patch = ctx.json();
      if (!patch || typeof patch !== 'object' || Array.isArray(patch)) throw new HttpError(400, { code: 'PGRST102', message: 'Empty or invalid json', details: null, hint: null });
      this.checkWriteColumns(table, patch);
      if (patch[schema.owner] !== undefined && patch[schema.owner] !== userId) throw this.rls(table);
      const matched = this.owned(table, userId).filter(this.filters(table, ctx.query));
      for (const r of matched) Object.assign(r, patch);
      if (representation) this.answerRows(ctx, table, matched, 200);
      else send(ctx.res, 204);
      return;
    }

    if (ctx.method === 'DELETE') {
      const matched = new Set(this.owned(table, userId).filter(this.filters(table, ctx.query)));
      this.store.rows.set(table, this.store.table(table).filter((r) => !matched.has(r)));
      if (representation) this.answerRows(ctx, table, [...matched], 200);
      else send(ctx.res, 204);
      return;
    }

    throw new HttpError(405, { code: 'PGRST117', message: `Unsupported HTTP method: ${ctx.method}`, details: null, hint: null });
  }
}
