// Loads the module's two files, each checked against the digest the build put in
// (make_page.py); a failure is said in the page's words.

// The module's files, named by the build after their contents.
const ModuleScript = { name: '@ECHOCUBE_JS@', integrity: '@ECHOCUBE_JS_INTEGRITY@' };
const ModuleBinary = { name: '@ECHOCUBE_WASM@', integrity: '@ECHOCUBE_WASM_INTEGRITY@' };

function loadScript() {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = ModuleScript.name;
    script.integrity = ModuleScript.integrity;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${ModuleScript.name} could not be loaded`));
    document.body.append(script);
  });
}

async function instantiate(imports) {
  const refused = (response) => new Error(`${ModuleBinary.name} could not be loaded: the server answered ` +
                                          `${response.status}${response.statusText ? ' ' + response.statusText : ''}`);
  let response;
  try {
    response = await fetch(ModuleBinary.name, { integrity: ModuleBinary.integrity, credentials: 'same-origin' });
  } catch (error) {
    // A file the server does not have fails its digest too: ask again what the
    // server says, to tell the two apart.
    const answer = await fetch(ModuleBinary.name, { method: 'HEAD', cache: 'no-store' }).catch(() => null);
    if (answer && !answer.ok) throw refused(answer);
    throw new Error(answer ? `${ModuleBinary.name} on the server is not the one this page was built with ` +
                             '(it fails its digest)'
                           : `${ModuleBinary.name} could not be fetched (${error.message}): the server may be down`);
  }
  if (!response.ok) throw refused(response);
  try {
    const streamed = response.headers.get('Content-Type')?.startsWith('application/wasm');
    return streamed ? await WebAssembly.instantiateStreaming(response, imports)
                    : await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  } catch (error) {
    throw new Error(`this browser cannot run ${ModuleBinary.name} (${error.message}): the page needs a browser ` +
                    'with WebAssembly and its SIMD instructions (any current one)');
  }
}

// The module, made with `page` as the object it calls (host/web/page.cpp).
export async function loadModule(page) {
  await loadScript();
  return new Promise((resolve, reject) => {
    createEchocube({
      page,
      instantiateWasm(imports, receive) {
        instantiate(imports).then((result) => receive(result.instance, result.module), reject);
        return {};
      },
      onAbort: (what) => reject(new Error(String(what))),
    }).then(resolve, reject);
  });
}
