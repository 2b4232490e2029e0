// What the probe's checks share: the program's folders below a temporary home, and the service
// stand-in on a free port.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

/** The environment that points HOME and the XDG folders at `home`. */
export function probeEnvironment(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    QT_QPA_PLATFORM: 'offscreen',
  };
}

/** Starts the stand-in; answers the process and its address once it listens. */
export async function startService(serviceScript) {
  const service = spawn(process.execPath, [serviceScript, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve) => createInterface({ input: service.stdout }).once('line', resolve));
  const url = first.match(/listening on (\S+)/)[1];
  return { service, url };
}
