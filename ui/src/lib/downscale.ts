// A chosen signature picture made small before it is stored: at most 320
// pixels on its longer side, PNG while that stays short, else JPEG.
export const LONGEST_SIDE = 320;
export const PNG_MAX_CHARS = 150_000;
export const JPEG_QUALITY = 0.85;
export const UNREADABLE_PICTURE = 'That file could not be read as a picture.';

/** The size the picture is drawn at: never enlarged, each side rounded to whole pixels. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  const factor = longer > LONGEST_SIDE ? LONGEST_SIDE / longer : 1;
  return { width: Math.round(width * factor), height: Math.round(height * factor) };
}

/** PNG when its data URL is short enough, else the JPEG one. */
export function chooseDataUrl(png: string, jpeg: () => string): string {
  return png.length <= PNG_MAX_CHARS ? png : jpeg();
}

/** The picture file as a data URL; rejects with the page's sentence when it is no picture. */
export async function downscale(file: Blob): Promise<string> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(UNREADABLE_PICTURE);
  }
  try {
    const { width, height } = scaledSize(bitmap.width, bitmap.height);
    if (width < 1 || height < 1) throw new Error(UNREADABLE_PICTURE);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(UNREADABLE_PICTURE);
    ctx.drawImage(bitmap, 0, 0, width, height);
    return chooseDataUrl(canvas.toDataURL('image/png'), () => canvas.toDataURL('image/jpeg', JPEG_QUALITY));
  } finally {
    bitmap.close();
  }
}
