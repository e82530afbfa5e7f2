// A picture of one area of the X display, as the server shows it, through ffmpeg's x11grab.
import { spawn } from 'node:child_process';

// The PNG bytes of `rect` ({x, y, width, height}) on $DISPLAY; fails after `timeoutMs` rather than wait on.
export function grabArea(rect, timeoutMs = 10000) {
  const size = `${Math.round(rect.width)}x${Math.round(rect.height)}`;
  const origin = `${process.env.DISPLAY}+${Math.max(0, Math.round(rect.x))},${Math.max(0, Math.round(rect.y))}`;
  return new Promise((resolve, reject) => {
    const ffmpeg = spawn(
      'ffmpeg',
      ['-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', size, '-i', origin, '-frames:v', '1', '-f', 'image2pipe', '-vcodec', 'png', 'pipe:1'],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const chunks = [];
    let errors = '';
    ffmpeg.stdout.on('data', (d) => chunks.push(d));
    ffmpeg.stderr.on('data', (d) => (errors += d));
    const timer = setTimeout(() => ffmpeg.kill('SIGKILL'), timeoutMs);
    ffmpeg.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    ffmpeg.on('close', (code, signal) => {
      clearTimeout(timer);
      if (code === 0 && chunks.length > 0) resolve(Buffer.concat(chunks));
      else reject(new Error(`ffmpeg x11grab ${size} at ${origin}: ${signal ? `killed after ${timeoutMs} ms` : `exit ${code}`} ${errors.trim()}`));
    });
  });
}
