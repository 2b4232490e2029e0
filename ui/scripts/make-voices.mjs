// Speaks the two new-message announcements (a male and a female voice) at build time with Debian's
// espeak-ng Mandarin voice and encodes them with lame, so the repository carries no recordings.
// MP3 because the page's engine refuses Ogg Vorbis in media elements. Format: MPEG-2 layer III,
// 24 kHz mono, constant 48 kbit/s, no tag frame.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const OUT_DIR = resolve(import.meta.dirname, '../src/assets/generated');
const ANNOUNCEMENT = '您有新消息';
const VOICES = [
  // espeak-ng variant, words per minute and pitch chosen for an announcement of about 2.6 s.
  { file: 'newmessagesboy.mp3', variant: 'cmn+m3', speed: '170', pitch: '40' },
  { file: 'newmessagesgirl.mp3', variant: 'cmn+f2', speed: '167', pitch: '60' },
];

function run(command, args, hint) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.error || result.status !== 0) {
    throw new Error(`${command} failed (${hint}): ${result.error?.message ?? result.stderr}`);
  }
}

mkdirSync(OUT_DIR, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'tesserin-voices-'));
try {
  for (const voice of VOICES) {
    const wav = join(work, `${voice.file}.wav`);
    run(
      'espeak-ng',
      ['-v', voice.variant, '-s', voice.speed, '-p', voice.pitch, '-w', wav, ANNOUNCEMENT],
      'install espeak-ng',
    );
    run(
      'lame',
      ['--quiet', '-t', '--resample', '24', '-b', '48', '--cbr', '-m', 'm', wav, join(OUT_DIR, voice.file)],
      'install lame',
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
