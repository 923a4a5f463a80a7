// Drawing with WebGL, where the browser has a GPU: the Screen's indices as a
// one-channel texture, the DAC as a 256x1 palette, and the sharp-bilinear scale and
// the bars (DAC entry 0) in one fragment shader, computed as picture/picture.cpp's
// scaler does for the window: along each axis a Screen pixel covers whole device
// pixels, the pixel that straddles an edge is the blend of the two (its weight in
// 256ths, each blend truncated as there).
import { pictureRect, ScreenHeight, ScreenWidth } from './display.js';

const VertexShader = `
  attribute vec2 corner;
  void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;
const FragmentShader = `
  #ifdef GL_FRAGMENT_PRECISION_HIGH
  precision highp float;
  #else
  precision mediump float;
  #endif
  uniform sampler2D indices;
  uniform sampler2D palette;
  uniform vec4 picture;     // x, y, width, height in device pixels, from the top left
  uniform float rows;       // the canvas's height in device pixels
  // x / d rounded down, exactly, for whole numbers below 2^24 (a float division
  // may land a hair below a whole quotient).
  float divide(float x, float d) {
    float q = floor(x / d);
    if ((q + 1.0) * d <= x) q += 1.0;
    if (q * d > x) q -= 1.0;
    return q;
  }
  // One axis: the Screen pixel that output pixel i of n shows, and the weight out of
  // 256 of the next one where i straddles an edge between them.
  vec2 tap(float i, float source, float n) {
    float begin = i * source;
    float end = begin + source;
    float s = divide(begin, n);
    float edge = (s + 1.0) * n;
    if (end > edge && s + 1.0 < source) {
      if (end - edge >= n) return vec2(divide(begin + floor(source / 2.0), n), 0.0);
      float weight = divide((end - edge) * 256.0 + floor(source / 2.0), source);
      return weight >= 256.0 ? vec2(s + 1.0, 0.0) : vec2(s, weight);
    }
    return vec2(s, 0.0);
  }
  // The colour of Screen pixel (x, y), in 0-255 per channel (the DAC's colours are
  // 0xFFRRGGBB words: blue, green, red in the texture's first three channels).
  vec3 colour(float x, float y) {
    float index = floor(texture2D(indices, vec2((x + 0.5) / 320.0, (y + 0.5) / 200.0)).r * 255.0 + 0.5);
    return floor(texture2D(palette, vec2((index + 0.5) / 256.0, 0.5)).bgr * 255.0 + 0.5);
  }
  vec3 blend(vec3 a, vec3 b, float weight) { return floor((a * (256.0 - weight) + b * weight) / 256.0); }
  void main() {
    vec2 pixel = vec2(floor(gl_FragCoord.x), rows - 1.0 - floor(gl_FragCoord.y)) - picture.xy;
    if (pixel.x < 0.0 || pixel.y < 0.0 || pixel.x >= picture.z || pixel.y >= picture.w) {
      gl_FragColor = vec4(floor(texture2D(palette, vec2(0.5 / 256.0, 0.5)).bgr * 255.0 + 0.5) / 255.0, 1.0);
      return;
    }
    vec2 across = tap(pixel.x, 320.0, picture.z);
    vec2 down = tap(pixel.y, 200.0, picture.w);
    // Most pixels straddle no edge: the neighbours are looked up only where one counts.
    vec3 result = colour(across.x, down.x);
    if (across.y > 0.0) result = blend(result, colour(across.x + 1.0, down.x), across.y);
    if (down.y > 0.0) {
      vec3 bottom = colour(across.x, down.x + 1.0);
      if (across.y > 0.0) bottom = blend(bottom, colour(across.x + 1.0, down.x + 1.0), across.y);
      result = blend(result, bottom, down.y);
    }
    gl_FragColor = vec4(result / 255.0, 1.0);
  }`;

// The WebGL drawing on `canvas` of `display`'s size, or null where the browser has
// no WebGL, or (unless `force`) only a renderer that runs on the processor.
// `restored` is called when a lost context is back and the picture must be handed
// over whole again.
export function webglDrawing(canvas, display, force, restored) {
  const attributes = { alpha: false, antialias: false, depth: false, stencil: false,
                       failIfMajorPerformanceCaveat: !force, powerPreference: 'low-power' };
  // Tried first on a canvas of its own: the display's canvas, once it has a WebGL
  // context, can never have a 2D one.
  const probe = document.createElement('canvas');
  const tried = probe.getContext('webgl2', attributes) || probe.getContext('webgl', attributes);
  if (!tried) return null;
  // A renderer that runs on the processor draws the picture at a far higher cost
  // than the 2D canvas does; the browser does not always say so by refusing the
  // context above.
  const info = tried.getExtension('WEBGL_debug_renderer_info');
  const renderer = info ? String(tried.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
  const kind = typeof WebGL2RenderingContext !== 'undefined' && tried instanceof WebGL2RenderingContext
    ? 'webgl2' : 'webgl';
  tried.getExtension('WEBGL_lose_context')?.loseContext();
  if (!force && /swiftshader|llvmpipe|softpipe|software/i.test(renderer)) return null;
  const gl = canvas.getContext(kind, attributes);
  if (!gl) return null;
  const webgl2 = kind === 'webgl2';
  let program = null;
  let indexTexture = null;
  let paletteTexture = null;
  let places = null;
  let hasPicture = false;

  function compile(type, text) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
      throw new Error('a shader does not compile: ' + gl.getShaderInfoLog(shader));
    }
    return shader;
  }
  function texture(unit, width, height, format, internal) {
    const made = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, made);
    for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
                                 [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) {
      gl.texParameteri(gl.TEXTURE_2D, name, value);
    }
    gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, format, gl.UNSIGNED_BYTE,
                  new Uint8Array(width * height * (format === gl.RGBA ? 4 : 1)));
    return made;
  }
  // Everything the context holds, made again after it was lost.
  function build() {
    program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, VertexShader));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FragmentShader));
    gl.bindAttribLocation(program, 0, 'corner');
    gl.linkProgram(program);
    gl.useProgram(program);
    // One triangle over the whole canvas.
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    indexTexture = texture(0, ScreenWidth, ScreenHeight, webgl2 ? gl.RED : gl.LUMINANCE,
                           webgl2 ? gl.R8 : gl.LUMINANCE);
    paletteTexture = texture(1, 256, 1, gl.RGBA, gl.RGBA);
    gl.uniform1i(gl.getUniformLocation(program, 'indices'), 0);
    gl.uniform1i(gl.getUniformLocation(program, 'palette'), 1);
    places = { picture: gl.getUniformLocation(program, 'picture'), rows: gl.getUniformLocation(program, 'rows') };
    hasPicture = false;
  }
  const drawing = {
    name: kind,
    webgl: true,
    // Pictures drawn, for tests and the console.
    drawn: 0,
    resize() {
      canvas.width = display.width;
      canvas.height = display.height;
      gl.viewport(0, 0, display.width, display.height);
      const rect = pictureRect(display.width, display.height);
      gl.uniform4f(places.picture, rect.x, rect.y, rect.width, rect.height);
      gl.uniform1f(places.rows, display.height);
      draw();
    },
    // Only this frame's changes are sent: the textures keep the rest.
    presentIndices(screen, rowBegin, rowEnd, colours) {
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, indexTexture);
      if (rowEnd > rowBegin) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, rowBegin, ScreenWidth, rowEnd - rowBegin,
                         webgl2 ? gl.RED : gl.LUMINANCE, gl.UNSIGNED_BYTE,
                         screen.subarray(rowBegin * ScreenWidth, rowEnd * ScreenWidth));
      }
      if (colours) {
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, paletteTexture);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256, 1, gl.RGBA, gl.UNSIGNED_BYTE, colours);
      }
      hasPicture = true;
      draw();
    },
    blank() {
      hasPicture = false;
      draw();
    },
  };
  function draw() {
    if (!hasPicture) {
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return;
    }
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    drawing.drawn += 1;
  }
  canvas.addEventListener('webglcontextlost', (event) => event.preventDefault());
  canvas.addEventListener('webglcontextrestored', () => {
    build();
    drawing.resize();
    restored();
  });
  build();
  return drawing;
}
