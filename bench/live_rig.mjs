// What the live benches share: their whole-number settings from the
// environment, and the sign-in that leaves them the session cookies and
// the world's record of the machine they watch.
import { signIn } from '../tests/e2e/app_rig.mjs';

// The whole-number setting `name` from the environment (`fallback` when
// unset), at least `least`.
export function wholeSetting(name, fallback, least = 1) {
  const value = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(value) || value < least) {
    throw new Error(least > 0 ? `${name} takes a whole number above ${least - 1}` : `${name} takes a whole number`);
  }
  return value;
}

// Signs the world's first member in through a page of a context of its own,
// then closes it: the cookies every later context takes, and the world's
// record of the machine named `name`.
export async function signedInOn(rig, browser, name) {
  const home = await browser.newContext();
  await signIn(rig, await home.newPage());
  const cookies = await home.cookies();
  await home.close();
  const machine = (await rig.control('/world')).machines.find((m) => m.name === name);
  if (!machine) throw new Error(`the world has no machine ${name}`);
  return { cookies, machine };
}

// Runs `work`, then closes the browser and stops the application and the
// world whatever it did; a run that fails prints the application's and the
// world's logs first.
export async function stoppedAfter(rig, browser, work) {
  try {
    return await work();
  } catch (e) {
    console.error(rig.logs());
    throw e;
  } finally {
    await browser.close();
    await rig.stop();
  }
}
