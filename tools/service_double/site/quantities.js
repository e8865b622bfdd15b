// Sizes and versions as the page shows and compares them. No DOM here.

// Reservations are decimal gigabytes, as the service counts them; the program reports drive
// sizes in binary gigabytes (2^30 bytes). The page converts those, so that every number it
// shows and compares is in one unit.
export const BYTES_PER_GB = 1e9;
const BYTES_PER_GIB = 2 ** 30;

// "72,9 GB"; a dash for what is not a number.
export function formatGB(value) {
  const number = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(number)) return '—';
  return `${number.toLocaleString('pt-BR', { maximumFractionDigits: 1 })} GB`;
}

// A drive size as the program reports it, in decimal gigabytes rounded down to a tenth (free
// space is never overstated); NaN when it is not a number.
export function driveGB(gib) {
  const number = Number(gib);
  if (gib === null || gib === undefined || gib === '' || !Number.isFinite(number)) return NaN;
  return Math.floor(((number * BYTES_PER_GIB) / BYTES_PER_GB) * 10) / 10;
}

// Whether a dotted version number is newer than the installed one ("2.0.10" after "2.0.9").
// Text that is not such a number is never newer; an installed version that cannot be read is
// older than any.
export function newerVersion(candidate, installed) {
  const parts = (v) => (/^\d+(\.\d+)*$/.test(String(v ?? '')) ? String(v).split('.').map(Number) : null);
  const a = parts(candidate);
  const b = parts(installed);
  if (!a) return false;
  if (!b) return true;
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}
