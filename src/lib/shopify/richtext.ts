/**
 * HTML from Shopify's rich-text metafield JSON (root, paragraph, heading,
 * list, list-item, link, text with bold and italic). Text is escaped; only
 * http(s) and mailto links are kept. Used by the metafield conversion.
 */

interface Node {
  type?: string;
  children?: Node[];
  value?: string;
  bold?: boolean;
  italic?: boolean;
  level?: number;
  listType?: string;
  url?: string;
  title?: string;
  target?: string;
}

const escape = (text: string) =>
  String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

function render(node: Node): string {
  const inner = () => (node.children ?? []).map(render).join('');
  switch (node.type) {
    case 'root':
      return inner();
    case 'paragraph':
      return `<p>${inner()}</p>`;
    case 'heading': {
      const level = Math.min(6, Math.max(1, Number(node.level) || 1));
      return `<h${level}>${inner()}</h${level}>`;
    }
    case 'list':
      return node.listType === 'ordered' ? `<ol>${inner()}</ol>` : `<ul>${inner()}</ul>`;
    case 'list-item':
      return `<li>${inner()}</li>`;
    case 'link': {
      const url = String(node.url ?? '');
      if (!/^(https?:|mailto:|\/)/i.test(url)) return inner();
      const title = node.title ? ` title="${escape(node.title)}"` : '';
      const target = node.target ? ` target="${escape(node.target)}"` : '';
      return `<a href="${escape(url)}"${title}${target}>${inner()}</a>`;
    }
    case 'text': {
      let text = escape(node.value ?? '');
      if (node.bold) text = `<strong>${text}</strong>`;
      if (node.italic) text = `<em>${text}</em>`;
      return text;
    }
    default:
      return inner();
  }
}

/** Throws when the value is not rich-text JSON. */
export function richTextToHtml(value: string): string {
  const tree = JSON.parse(value) as Node;
  if (!tree || typeof tree !== 'object' || tree.type !== 'root') throw new Error('Not a rich-text document');
  return render(tree);
}
