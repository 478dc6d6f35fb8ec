// Release notes come from the update server: their markup is rebuilt from a short list of
// formatting elements, without any attribute, so nothing in them can run, load or link anywhere.
import { h, type VNode } from 'vue';

const FORMATTING = new Set([
  'p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'ins', 'mark', 'small', 'sub', 'sup', 'code', 'pre',
  'kbd', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'hr', 'span', 'div', 'dl', 'dt', 'dd',
]);

// Their content is not text for a reader (code, styles, embedded documents, forms).
const DROPPED = new Set([
  'script', 'style', 'noscript', 'template', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'img',
  'picture', 'source', 'video', 'audio', 'track', 'canvas', 'svg', 'math', 'link', 'meta', 'base', 'form', 'input',
  'button', 'select', 'textarea', 'option', 'head', 'title',
]);

function convert(node: Node): (VNode | string)[] {
  if (node.nodeType === Node.TEXT_NODE) return [node.textContent ?? ''];
  if (node.nodeType !== Node.ELEMENT_NODE) return [];
  const tag = (node as Element).localName;
  if (DROPPED.has(tag)) return [];
  const children = Array.from(node.childNodes).flatMap(convert);
  // Links and unknown elements keep only their text.
  return FORMATTING.has(tag) ? [h(tag, children)] : children;
}

/** The notes as inert nodes: formatting kept, everything active or remote removed. */
export function releaseNoteNodes(body: string): (VNode | string)[] {
  const parsed = new DOMParser().parseFromString(body, 'text/html');
  return Array.from(parsed.body.childNodes).flatMap(convert);
}
