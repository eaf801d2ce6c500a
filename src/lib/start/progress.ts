/** The download figures of the update screen. */

/** The percentage received, rounded (halves up) and capped at 100; 0 when the size is unknown. */
export function downloadPercent(downloaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((downloaded / total) * 100 + 0.5));
}

function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

/** The note under the progress bar. */
export function downloadNote(message: string, downloaded: number, total: number): string {
  if (message === 'Installing') return 'Installing…';
  if (total > 0) return `${megabytes(downloaded)} of ${megabytes(total)} MB`;
  return 'Starting the download…';
}
