// Small HTTP servers on loopback addresses that record every request they get.
import { createServer } from "node:http";

export async function recordingServer(host = "127.0.0.1", body = "hello from the test server") {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "content-type": "text/html", "access-control-allow-origin": "*" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  const { port } = server.address();
  return {
    url: `http://${host}:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
