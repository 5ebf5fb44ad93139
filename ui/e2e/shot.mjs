import { startServer, launch } from './harness.mjs';
const server = await startServer();
const b = await launch();
try {
  const page = await b.context.newPage();
  page.on('console', (m) => console.log('console', m.type(), m.text()));
  await page.goto(server.url + '/' + (process.argv[3] ?? ''));
  await page.getByRole('option').first().waitFor();
  await page.getByRole('option').first().click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: process.argv[2] ?? '/tmp/shot.png' });
} finally {
  await b.close();
  server.stop();
}
