// The QR figure of the phone app's store link: the link's UTF-8 bytes in byte mode at error
// correction level L (the encoder picks the smallest version and the mask with the lowest penalty),
// drawn as one SVG path of horizontal runs inside a quiet zone of four modules.
import QRCode from "qrcode";

export const QR_QUIET_ZONE = 4;
export const QR_DARK = "#0a1a30";
export const QR_LIGHT = "#fff";

/** The symbol's modules, row by row (true = dark). */
export function qrModules(text: string): boolean[][] {
  const bytes = new TextEncoder().encode(text);
  const { modules } = QRCode.create([{ data: bytes, mode: "byte" }], { errorCorrectionLevel: "L" });
  const rows: boolean[][] = [];
  for (let y = 0; y < modules.size; y++) {
    const row: boolean[] = [];
    for (let x = 0; x < modules.size; x++) row.push(modules.get(y, x) !== 0);
    rows.push(row);
  }
  return rows;
}

/** One rectangle per horizontal run of dark modules, shifted by the quiet zone. */
export function qrPath(modules: readonly (readonly boolean[])[]): string {
  const parts: string[] = [];
  modules.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      if (!row[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < row.length && row[x]) x++;
      const w = x - start;
      parts.push(`M${start + QR_QUIET_ZONE} ${y + QR_QUIET_ZONE}h${w}v1h-${w}z`);
    }
  });
  return parts.join("");
}

export function PhoneAppQr(props: { link: string; label: string }) {
  const modules = qrModules(props.link);
  const side = modules.length + 2 * QR_QUIET_ZONE;
  return (
    <svg
      class="phone-qr"
      role="img"
      aria-label={props.label}
      viewBox={`0 0 ${side} ${side}`}
      shape-rendering="crispEdges"
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect width={side} height={side} fill={QR_LIGHT} />
      <path d={qrPath(modules)} fill={QR_DARK} />
    </svg>
  );
}
