// The fixed catalogue every loader answers.
export const products = [
  {
    id: 'linen-shirt',
    shopifyId: 'gid://shopify/Product/101',
    handle: 'linen-shirt',
    name: 'Linen shirt',
    vendor: 'Tarnwick Goods',
    collections: ['summer']
  },
  {
    id: 'wool-scarf',
    shopifyId: 'gid://shopify/Product/102',
    handle: 'wool-scarf',
    name: 'Wool scarf',
    vendor: 'Tarnwick Goods',
    collections: ['summer']
  }
];

export const collections = [{ id: 'summer', handle: 'summer', name: 'Summer', products: ['linen-shirt', 'wool-scarf'] }];

export const vendors = [{ id: 'tarnwick-goods', handle: 'tarnwick-goods', name: 'Tarnwick Goods' }];
